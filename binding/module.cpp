// The module's entry point and execution: publishes the Velmor type as velmors.Velmor
// and in __all__.
#include "entry_point.hpp"
#include "py_err.hpp"
#include "velmor_object.hpp"

namespace velmors::binding {
namespace {

// The module's __all__ list, created empty if the module has none yet. Returns null
// with an exception set on failure.
PyRef module_all(PyObject* module, PyObject* name) {
    PyRef all = PyRef::steal(PyObject_GetAttr(module, name));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return {};
        }
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        if (!all || PyObject_SetAttr(module, name, all.get()) < 0) {
            return {};
        }
        return all;
    }
    if (!PyList_Check(all.get())) {
        PyErr::cast(all.get(), reinterpret_cast<PyObject*>(&PyList_Type)).restore();
        return {};
    }
    return all;
}

std::string describe_exception(PyObject* exception) {
    PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(exception)));
    std::string text = type_name ? to_string_lossy(type_name.get()) : std::string("exception");
    PyErr_Clear();
    return text + ": " + python_format(exception);
}

int velmors_exec(PyObject* module) {
    return guarded<int>(-1, [&]() -> int {
        if (module == nullptr) {
            if (!PyErr_Occurred()) PyErr::fetch().restore();
            return -1;
        }
        if (!PyModule_Check(module)) {
            PyErr::cast(module, reinterpret_cast<PyObject*>(&PyModule_Type)).restore();
            return -1;
        }
        PyRef type = velmor_type();
        if (!type) {
            return -1;
        }
        PyRef class_name = PyRef::steal(PyUnicode_FromString("Velmor"));
        PyRef all_key = PyRef::steal(PyUnicode_InternFromString("__all__"));
        if (!class_name || !all_key) {
            return -1;
        }
        PyRef all = module_all(module, all_key.get());
        if (!all) {
            return -1;
        }
        if (PyList_Append(all.get(), class_name.get()) < 0) {
            PyRef raised = PyRef::steal(PyErr_GetRaisedException());
            const std::string text = "could not append __name__ to __all__: " + describe_exception(raised.get());
            fail_check(text.c_str());
        }
        return PyObject_SetAttr(module, class_name.get(), type.get()) < 0 ? -1 : 0;
    });
}

// Every interpreter gets its own Velmor type and PanicException (interpreter_cell.hpp);
// what the module shares between interpreters is plain C++ (the environment lock and the
// per-thread start-row generators), so it may run in interpreters with their own GIL.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(velmors_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "velmors",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace velmors::binding

PyMODINIT_FUNC PyInit_velmors() { return PyModuleDef_Init(&velmors::binding::module_definition); }
