// Raising the library's errors, the one place where they become exceptions: a kind is a
// ValueError whose only argument is the kind's message; invalid UTF-8 given to encrypt
// is a ValueError with the standard UTF-8 validation message.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "cipher/utf8.hpp"
#include "error/error.hpp"

namespace velmors::binding {

inline void raise_value_error(std::string_view text) {
    if (PyObject* text_object = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))) {
        PyErr_SetObject(PyExc_ValueError, text_object);
        Py_DECREF(text_object);
    }
}

inline void raise_library_error(VelmorError error) { raise_value_error(message(error)); }

inline void raise_library_error(const Utf8Fault& fault) { raise_value_error(utf8_fault_message(fault)); }

}  // namespace velmors::binding
