// Raising a library error kind: ValueError whose only argument is the kind's message.
#pragma once

#include <Python.h>

#include "error/error.hpp"

namespace velmors::binding {

inline void raise_velmor_error(VelmorError error) {
    const std::string_view text = message(error);
    if (PyObject* text_object = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))) {
        PyErr_SetObject(PyExc_ValueError, text_object);
        Py_DECREF(text_object);
    }
}

}  // namespace velmors::binding
