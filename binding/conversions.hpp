// Turning bound argument objects into the native values the library works with. Views
// of str and bytes point into the objects' own buffers; nothing is copied. A failure
// keeps its own exception and is marked with the argument's name by the caller.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "py_err.hpp"

namespace velmors::binding {

template <typename T>
using Converted = std::variant<T, PyErr>;

// An integer in 0..255, through PyLong_AsLong (int, bool, objects with __index__).
Converted<std::uint8_t> convert_step(PyObject* object);
// Absent or None: no key. Otherwise an integer in 0..2^64-1.
Converted<std::optional<std::uint64_t>> convert_key(PyObject* object);
// Absent or None: no name. Otherwise a str, as its UTF-8 text.
Converted<std::optional<std::string_view>> convert_key_env(PyObject* object);
// A bytes object (subclasses included), read in place.
Converted<std::span<const std::uint8_t>> convert_data(PyObject* object);
// A str (subclasses included), as its UTF-8 text.
Converted<std::string_view> convert_token(PyObject* object);

}  // namespace velmors::binding

namespace velmors::binding {

// Stores a successful conversion in `out`; otherwise raises the failure marked with the
// argument's name and returns false.
template <typename T>
bool unpack(Converted<T>&& converted, std::string_view argument_name, T& out) {
    if (auto* error = std::get_if<PyErr>(&converted)) {
        argument_extraction_error(argument_name, std::move(*error)).restore();
        return false;
    }
    out = std::move(std::get<T>(converted));
    return true;
}

}  // namespace velmors::binding
