/* Test-only extension module for tests/python/test_out_of_memory.py: calls a callable with
 * one allocation made to fail, counted from the start of the call over the interpreter's
 * raw, memory and object allocators. The callable is called straight from here, with the
 * caller's own arguments, so that no Python frame lies between: every allocation counted
 * is the callable's own or the call machinery's, and none belongs to the test's frames.
 *
 *   fail_allocation.call(n, callable, *args, **kwargs)
 *       callable(*args, **kwargs) with allocation number n (0 the first) failing
 *   fail_allocation.last_count()
 *       how many allocations the last call made; n at or past it failed none
 *
 * Built by the test with the system C compiler against the interpreter's headers. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static const PyMemAllocatorDomain domains[3] = {PYMEM_DOMAIN_RAW, PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ};
static PyMemAllocatorEx saved[3];
static long long counted;
static long long failing;

static int fails_now(void) { return counted++ == failing; }

static void *hook_malloc(void *ctx, size_t size) {
    PyMemAllocatorEx *base = ctx;
    return fails_now() ? NULL : base->malloc(base->ctx, size);
}

static void *hook_calloc(void *ctx, size_t count, size_t size) {
    PyMemAllocatorEx *base = ctx;
    return fails_now() ? NULL : base->calloc(base->ctx, count, size);
}

static void *hook_realloc(void *ctx, void *pointer, size_t size) {
    PyMemAllocatorEx *base = ctx;
    return fails_now() ? NULL : base->realloc(base->ctx, pointer, size);
}

static void hook_free(void *ctx, void *pointer) {
    PyMemAllocatorEx *base = ctx;
    base->free(base->ctx, pointer);
}

static PyObject *call(PyObject *module, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
    (void)module;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs < 2) {
        PyErr_SetString(PyExc_TypeError, "call(n, callable, *args, **kwargs)");
        return NULL;
    }
    const long long n = PyLong_AsLongLong(args[0]);
    if (n == -1 && PyErr_Occurred()) return NULL;
    counted = 0;
    failing = n;
    for (int i = 0; i < 3; ++i) {
        PyMem_GetAllocator(domains[i], &saved[i]);
        PyMemAllocatorEx hook = {&saved[i], hook_malloc, hook_calloc, hook_realloc, hook_free};
        PyMem_SetAllocator(domains[i], &hook);
    }
    PyObject *result = PyObject_Vectorcall(args[1], args + 2, nargs - 2, kwnames);
    for (int i = 0; i < 3; ++i) PyMem_SetAllocator(domains[i], &saved[i]);
    return result;
}

static PyObject *last_count(PyObject *module, PyObject *unused) {
    (void)module;
    (void)unused;
    return PyLong_FromLongLong(counted);
}

static PyMethodDef methods[] = {
    {"call", (PyCFunction)(void (*)(void))call, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"last_count", last_count, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyModuleDef_Slot slots[] = {
#ifdef Py_GIL_DISABLED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, NULL},
};

static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "fail_allocation", NULL, 0, methods, slots, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_fail_allocation(void) { return PyModuleDef_Init(&definition); }
