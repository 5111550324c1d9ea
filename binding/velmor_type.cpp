// The Velmor type: its creation function, deallocation and type object.
#include <array>
#include <new>

#include "arguments.hpp"
#include "conversions.hpp"
#include "entry_point.hpp"
#include "error/key.hpp"
#include "interpreter_cell.hpp"
#include "velmor_error.hpp"
#include "velmor_object.hpp"

namespace velmors::binding {
namespace {

constexpr std::string_view kConstructorParameters[] = {"step", "key", "key_env"};
constexpr FunctionDescription kConstructor{
    .class_name = "Velmor",
    .function_name = "__new__",
    .positional_names = kConstructorParameters,
    .positional_only_count = 0,
    .required_positional_count = 1,
    .keyword_only = {},
};

// Allocates the bare instance through object's own creation function.
PyObject* allocate_instance(PyTypeObject* type) {
    const newfunc base_new = PyBaseObject_Type.tp_new;
    if (base_new == nullptr) {
        PyErr_SetString(PyExc_TypeError, "base type without tp_new");
        return nullptr;
    }
    PyRef no_arguments = PyRef::steal(PyTuple_New(0));
    if (!no_arguments) {
        return nullptr;
    }
    PyObject* instance = base_new(type, no_arguments.get(), nullptr);
    if (instance == nullptr && !PyErr_Occurred()) {
        PyErr::fetch().restore();
    }
    return instance;
}

// The instance of `type` for the bound arguments (borrowed references, each null where
// not given).
PyObject* create_instance(PyTypeObject* type, const std::array<PyObject*, 3>& slots) {
    // All three are converted before the key is resolved, and in this order, so the
    // first bad argument is the one reported.
    std::uint8_t step = 0;
    std::optional<std::uint64_t> key;
    std::optional<std::string_view> key_env;
    if (!unpack(convert_step(slots[0]), "step", step) || !unpack(convert_key(slots[1]), "key", key) ||
        !unpack(convert_key_env(slots[2]), "key_env", key_env)) {
        return nullptr;
    }
    const Expected<std::uint64_t> resolved = resolve_key(key, key_env);
    if (!resolved) {
        raise_library_error(resolved.error());
        return nullptr;
    }
    // Nothing is allocated before this point, so an argument or key error leaves
    // nothing behind; from here the rows are released on every way out.
    RowsPointer rows = build_row_set(*resolved, step);
    PyObject* instance = allocate_instance(type);
    if (instance == nullptr) {
        return nullptr;
    }
    VelmorObject& self = as_velmor(instance);
    new (&self.rows) RowsPointer(std::move(rows));
    new (&self.keys) MacKeys(*resolved);
    new (&self.borrow_count) std::atomic<std::int64_t>(0);
    return instance;
}

// Velmor.__new__(Velmor, ...) and calls in the tuple-and-dict form; on the free-threaded
// build, every call of the type.
PyObject* velmor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> slots{};
        PyRef keywords;  // holds the keyword values the slots borrow until they are converted
        if (auto error = extract_arguments_from_tuple(kConstructor, args, kwargs, slots, keywords)) {
            error->restore();
            return nullptr;
        }
        return create_instance(type, slots);
    });
}

#ifndef Py_GIL_DISABLED
// Velmor(...): the vector calling form spares the call its argument tuple and keyword
// dict (and the dict's copy). Only where a GIL holds other threads off: the interpreter
// unpacks a PyObject_Call caller's keyword dict into this form without taking the dict's
// lock, so on the free-threaded build a dict that another thread changes meanwhile could
// be read torn, and calls there keep the tuple-and-dict path, which copies it under the
// lock.
PyObject* velmor_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> slots{};
        if (auto error = extract_arguments_fastcall(kConstructor, args, PyVectorcall_NARGS(nargsf), kwnames, slots)) {
            error->restore();
            return nullptr;
        }
        return create_instance(reinterpret_cast<PyTypeObject*>(type), slots);
    });
}
#endif

void velmor_dealloc(PyObject* instance) {
    VelmorObject& self = as_velmor(instance);
    self.rows.~RowsPointer();
    self.keys.~MacKeys();
    PyTypeObject* type = Py_TYPE(instance);
    type->tp_free(instance);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

template <typename Function>
PyCFunction as_cfunction(Function function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef velmor_methods[] = {
    {"encrypt", as_cfunction(velmor_encrypt), METH_FASTCALL | METH_KEYWORDS, "encrypt($self, data)\n--\n\n"},
    {"decrypt", as_cfunction(velmor_decrypt), METH_FASTCALL | METH_KEYWORDS, "decrypt($self, token)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* create_velmor_type() {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("Velmor(step, key=None, key_env=None)\n--\n\n")},
        {Py_tp_new, reinterpret_cast<void*>(velmor_new)},
        {Py_tp_methods, velmor_methods},
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(velmor_dealloc)},
        {0, nullptr},
    };
    // Reported as builtins.Velmor, although it is reached as velmors.Velmor.
    PyType_Spec spec = {"builtins.Velmor", static_cast<int>(sizeof(VelmorObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type != nullptr) {
#ifndef Py_GIL_DISABLED
        // Not inherited, and set before the type is reachable from Python.
        reinterpret_cast<PyTypeObject*>(type)->tp_vectorcall = velmor_vectorcall;
#endif
    } else {
        PyObject* cause = PyErr_GetRaisedException();
        PyErr_SetString(PyExc_RuntimeError, "An error occurred while initializing class Velmor");
        PyObject* error = PyErr_GetRaisedException();
        PyException_SetCause(error, cause);  // steals cause
        PyErr_SetRaisedException(error);
    }
    return type;
}

constexpr InterpreterCell type_cell{"velmors.Velmor"};

}  // namespace

PyRef velmor_type() { return type_cell.get(create_velmor_type); }

}  // namespace velmors::binding
