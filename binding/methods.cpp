// Velmor.encrypt and Velmor.decrypt: bind, borrow, convert, call the library, and
// build the result or raise.
#include <array>

#include "arguments.hpp"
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
        PyErr_SetString(PyExc_NotImplementedError, "encrypt");
        return nullptr;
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
        PyErr_SetString(PyExc_NotImplementedError, "decrypt");
        return nullptr;
    });
}

}  // namespace velmors::binding
