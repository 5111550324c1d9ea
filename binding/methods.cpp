// Velmor.encrypt and Velmor.decrypt: bind, borrow, convert, call the library, and
// build the result or raise.
#include <array>

#include "arguments.hpp"
#include "cipher/token.hpp"
#include "conversions.hpp"
#include "entry_point.hpp"
#include "velmor_error.hpp"
#include "velmor_object.hpp"

namespace velmors::binding {
namespace {

constexpr std::string_view kDataParameter[] = {"data"};
constexpr std::string_view kTokenParameter[] = {"token"};
constexpr FunctionDescription kEncrypt{"Velmor", "encrypt", kDataParameter, 0, 1, {}};
constexpr FunctionDescription kDecrypt{"Velmor", "decrypt", kTokenParameter, 0, 1, {}};

// Binds the single argument and takes the shared borrow, in that order; on failure
// raises and returns nothing.
std::optional<SharedBorrow> enter(const FunctionDescription& description, PyObject* self,
                                  PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                  PyObject*& argument) {
    std::array<PyObject*, 1> slots{};
    if (auto error = extract_arguments_fastcall(description, args, PyVectorcall_NARGS(nargs), kwnames, slots)) {
        error->restore();
        return std::nullopt;
    }
    auto borrow = SharedBorrow::take(as_velmor(self));
    if (!borrow) {
        borrow_error().restore();
        return std::nullopt;
    }
    argument = slots[0];
    return borrow;
}

}  // namespace

PyObject* velmor_encrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* argument = nullptr;
        const auto borrow = enter(kEncrypt, self, args, nargs, kwnames, argument);
        std::span<const std::uint8_t> data;
        if (!borrow || !unpack(convert_data(argument), "data", data)) {
            return nullptr;
        }
        const VelmorObject& velmor = as_velmor(self);
        // The token is written straight into the result's own buffer.
        PyRef token;
        const auto written = encrypt(*velmor.rows, velmor.keys, data, [&](std::size_t length) -> char* {
            // About 4/3 of the data: past what a str can hold only for data no machine has,
            // but never cast to a negative size. A str that long is a MemoryError, as the
            // interpreter's own allocation would report it.
            if (length > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
                PyErr_NoMemory();
                return nullptr;
            }
            token = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
            return token ? reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(token.get())) : nullptr;
        });
        if (!written) {
            raise_library_error(written.error());
            return nullptr;
        }
        return token.release();
    });
}

PyObject* velmor_decrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* argument = nullptr;
        const auto borrow = enter(kDecrypt, self, args, nargs, kwnames, argument);
        std::string_view token;
        if (!borrow || !unpack(convert_token(argument), "token", token)) {
            return nullptr;
        }
        const VelmorObject& velmor = as_velmor(self);
        // The plaintext is decoded straight into the result's own buffer.
        PyRef plaintext;
        const auto read = decrypt(*velmor.rows, velmor.keys, token, [&](std::size_t size) -> std::uint8_t* {
            plaintext = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
            return plaintext ? reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(plaintext.get())) : nullptr;
        });
        if (!read) {
            raise_library_error(read.error());
            return nullptr;
        }
        return plaintext.release();
    });
}

}  // namespace velmors::binding
