// The binding's error value. Most errors stay lazy (an exception type and what its
// message is made from) until they are raised, so an error that is built and then
// dropped creates no Python object; one is made early only to receive a note.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "py_ref.hpp"

namespace velmors::binding {

class PyErr {
public:
    // A lazy exception of `type` (a static exception class) whose only argument is `message`.
    static PyErr new_lazy(PyObject* type, std::string message);
    // A lazy TypeError saying that `object` is not an instance of `target`. The error
    // keeps references of its own to both (whether the caller borrowed or owned them).
    static PyErr cast(PyObject* object, PyObject* target);
    // Takes the exception the interpreter has set, or a SystemError if it has none.
    static PyErr fetch();

    // The exception object, created now if the error is still lazy.
    PyObject* exception();
    // Sets the error as the interpreter's current exception.
    void restore();

private:
    PyErr() = default;

    PyObject* lazy_type_ = nullptr;
    std::string message_;
    PyRef cast_object_;
    PyRef cast_target_;
    PyRef exception_;
};

// The UTF-8 text of a str; text that has none (lone surrogates) has each ill-formed
// sequence of its "surrogatepass" encoding replaced by U+FFFD.
std::string to_string_lossy(PyObject* text);

// str(object) as UTF-8. When str() raises, the exception goes to the unraisable hook and
// a placeholder naming the object's type stands in.
std::string python_format(PyObject* object);

// "'int' object is not an instance of 'str'", or "'None' is not an instance of 'str'".
std::string cast_error_message(PyObject* object, PyObject* target);

// Adds the note "while processing '<name>'" to a conversion failure. A note that cannot
// be attached is dropped; the error itself is returned unchanged either way.
PyErr argument_extraction_error(std::string_view argument_name, PyErr error);

// Raised by a method that cannot take a shared borrow of its instance.
PyErr borrow_error();

}  // namespace velmors::binding
