// A Python object built at most once per interpreter, on first use, and kept in that
// interpreter's own state dict (PyInterpreterState_GetDict) under a private key. Every
// interpreter, the main one and each subinterpreter, gets an object of its own, which
// goes when the interpreter does; no Python object is shared between interpreters.
//
// Building is serialised by one process-wide PyMutex, a plain lock rather than a Python
// object; a thread waiting for it detaches from its interpreter, so a thread already
// building (in any interpreter, with or without a GIL) can finish.
#pragma once

#include <Python.h>

#include "py_ref.hpp"

namespace velmors::binding {

class InterpreterCell {
public:
    // `key`: the name under which the object is kept, unique to this module.
    explicit constexpr InterpreterCell(const char* key) noexcept : key_(key) {}

    // A new reference to this interpreter's object, building it with make() (which
    // returns a new reference, or null with an exception set) if there is none yet. On
    // failure returns null with an exception set, and a later call tries again.
    template <typename Make>
    PyRef get(Make&& make) const {
        PyMutex_Lock(&building_);
        struct Unlock {
            ~Unlock() { PyMutex_Unlock(&building_); }
        } unlock;
        // Asked under the lock: the interpreter makes its dict on first use without a
        // lock of its own, so two threads asking first at once could each make one.
        PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
        if (dict == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "no interpreter state dict");
            return {};
        }
        PyObject* found = nullptr;
        if (PyDict_GetItemStringRef(dict, key_, &found) < 0) {
            return {};
        }
        if (found != nullptr) {
            return PyRef::steal(found);
        }
        PyRef made = PyRef::steal(make());
        if (made && PyDict_SetItemString(dict, key_, made.get()) < 0) {
            return {};
        }
        return made;
    }

private:
    const char* key_;
    static inline PyMutex building_{};
};

}  // namespace velmors::binding
