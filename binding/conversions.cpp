#include "conversions.hpp"

namespace velmors::binding {
namespace {

PyObject* as_object(PyTypeObject* type) { return reinterpret_cast<PyObject*>(type); }

// The UTF-8 view the interpreter caches inside the str itself.
Converted<std::string_view> utf8_view(PyObject* text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
        return PyErr::fetch();
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

}  // namespace

Converted<std::uint8_t> convert_step(PyObject* object) {
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) {
        return PyErr::fetch();
    }
    // Compared as unsigned, so every negative value is out of range too.
    if (static_cast<unsigned long>(value) > 255) {
        return PyErr::new_lazy(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<std::uint8_t>(value);
}

Converted<std::optional<std::uint64_t>> convert_key(PyObject* object) {
    if (object == nullptr || object == Py_None) {
        return std::optional<std::uint64_t>{};
    }
    PyRef owned;
    PyObject* integer = object;
    if (!PyLong_Check(object)) {
        owned = PyRef::steal(PyNumber_Index(object));
        if (!owned) {
            return PyErr::fetch();
        }
        if (!PyLong_Check(owned.get())) {
            return PyErr::cast(owned.get(), as_object(&PyLong_Type));
        }
        integer = owned.get();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    // All bits set is also the valid key 2^64 - 1; only a pending exception makes it a failure.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return PyErr::fetch();
    }
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(value)};
}

Converted<std::optional<std::string_view>> convert_key_env(PyObject* object) {
    if (object == nullptr || object == Py_None) {
        return std::optional<std::string_view>{};
    }
    if (!PyUnicode_Check(object)) {
        return PyErr::cast(object, as_object(&PyUnicode_Type));
    }
    auto text = utf8_view(object);
    if (auto* error = std::get_if<PyErr>(&text)) {
        return std::move(*error);
    }
    return std::optional<std::string_view>{std::get<std::string_view>(text)};
}

Converted<std::span<const std::uint8_t>> convert_data(PyObject* object) {
    if (!PyBytes_Check(object)) {
        return PyErr::cast(object, as_object(&PyBytes_Type));
    }
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                                         static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
}

Converted<std::string_view> convert_token(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        return PyErr::cast(object, as_object(&PyUnicode_Type));
    }
    return utf8_view(object);
}

}  // namespace velmors::binding
