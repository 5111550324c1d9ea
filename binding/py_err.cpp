#include "py_err.hpp"

#include <utility>


namespace velmors::binding {

PyErr PyErr::new_lazy(PyObject* type, std::string message) {
    PyErr error;
    error.lazy_type_ = type;
    error.message_ = std::move(message);
    return error;
}

PyErr PyErr::cast(PyObject* object, PyObject* target) {
    PyErr error;
    error.lazy_type_ = PyExc_TypeError;
    error.cast_object_ = PyRef::borrow(object);
    error.cast_target_ = PyRef::borrow(target);
    return error;
}

PyErr PyErr::fetch() {
    PyErr error;
    if (PyObject* raised = PyErr_GetRaisedException()) {
        error.exception_ = PyRef::steal(raised);
    } else {
        error.lazy_type_ = PyExc_SystemError;
        error.message_ = "attempted to fetch exception but none was set";
    }
    return error;
}

PyObject* PyErr::exception() {
    if (!exception_) {
        const std::string text = cast_object_
                                     ? cast_error_message(cast_object_.get(), cast_target_.get())
                                     : message_;
        PyRef message = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        PyObject* created = message ? PyObject_CallOneArg(lazy_type_, message.get()) : nullptr;
        // If the exception itself cannot be made, what went wrong instead is the error.
        exception_ = created ? PyRef::steal(created) : PyRef::steal(PyErr_GetRaisedException());
    }
    return exception_.get();
}

void PyErr::restore() {
    PyObject* raised = exception();
    if (raised == nullptr) {  // nothing could be made, not even a MemoryError
        PyErr_NoMemory();
        return;
    }
    PyErr_SetRaisedException(exception_.release());
}

namespace {

// The UTF-8 text of a str, replacing each maximal ill-formed subsequence of its
// surrogatepass encoding with U+FFFD. On failure returns an empty string, never raises.
std::string lossy_from_surrogatepass(PyObject* text) {
    PyRef encoded = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!encoded) {
        PyErr_Clear();
        return {};
    }
    PyRef decoded = PyRef::steal(PyUnicode_DecodeUTF8(
        PyBytes_AS_STRING(encoded.get()), PyBytes_GET_SIZE(encoded.get()), "replace"));
    Py_ssize_t size = 0;
    const char* utf8 = decoded ? PyUnicode_AsUTF8AndSize(decoded.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

std::string to_string_lossy(PyObject* text) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        return std::string(utf8, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    return lossy_from_surrogatepass(text);
}

std::string python_format(PyObject* object) {
    if (PyRef text = PyRef::steal(PyObject_Str(object))) {
        return to_string_lossy(text.get());
    }
    PyErr_WriteUnraisable(object);
    if (PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)))) {
        return "<unprintable " + to_string_lossy(name.get()) + " object>";
    }
    PyErr_Clear();
    return "<unprintable object>";
}

namespace {

std::string display_type_name(PyObject* type) {
    if (type == reinterpret_cast<PyObject*>(Py_TYPE(Py_None))) {
        return "None";
    }
    PyRef name = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
    if (!name) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return to_string_lossy(name.get());
}

// A type by its qualified name, a tuple of targets joined by " | ", anything else by str().
std::string display_class_info(PyObject* target) {
    if (PyType_Check(target)) {
        return display_type_name(target);
    }
    if (PyTuple_Check(target)) {
        std::string text;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(target); ++i) {
            if (i > 0) text += " | ";
            text += display_class_info(PyTuple_GET_ITEM(target, i));
        }
        return text;
    }
    return python_format(target);
}

}  // namespace

std::string cast_error_message(PyObject* object, PyObject* target) {
    // Built by appending: GCC 12 misreports `"'" + std::string` chains under -Wrestrict.
    std::string text = "'";
    if (object == Py_None) {
        text.append("None' is not");
    } else {
        text.append(display_type_name(reinterpret_cast<PyObject*>(Py_TYPE(object)))).append("' object is not");
    }
    text.append(" an instance of '").append(display_class_info(target)).append("'");
    return text;
}

PyErr argument_extraction_error(std::string_view argument_name, PyErr error) {
    // The exception is made first, with nothing pending. A note that cannot be made or
    // attached (memory is short) is dropped: the conversion's own exception still goes
    // out, or the MemoryError that stopped it from being made.
    PyObject* exception = error.exception();
    if (exception == nullptr) {
        return error;
    }
    const std::string note_text = "while processing '" + std::string(argument_name) + "'";
    PyRef note = PyRef::steal(
        PyUnicode_FromStringAndSize(note_text.data(), static_cast<Py_ssize_t>(note_text.size())));
    PyRef method = note ? PyRef::steal(PyUnicode_InternFromString("add_note")) : PyRef();
    if (method) {
        PyObject* call_args[] = {exception, note.get()};
        PyRef result = PyRef::steal(PyObject_VectorcallMethod(method.get(), call_args, 2, nullptr));
    }
    PyErr_Clear();
    return error;
}

PyErr borrow_error() { return PyErr::new_lazy(PyExc_RuntimeError, "Already mutably borrowed"); }

}  // namespace velmors::binding
