#include "entry_point.hpp"

#include "interpreter_cell.hpp"

namespace velmors::binding {
namespace {

constexpr InterpreterCell panic_exception{"velmors.PanicException"};

PyRef panic_exception_type() {
    return panic_exception.get([] {
        return PyErr_NewExceptionWithDoc(
            "velmors.PanicException",
            "An internal check of velmors failed. Derived from BaseException, so that\n"
            "handlers for Exception do not swallow it.",
            PyExc_BaseException, nullptr);
    });
}

}  // namespace

void raise_panic(const char* message) noexcept {
    // Whatever was pending is replaced: the failure is what the caller must see.
    PyErr_Clear();
    if (PyRef type = panic_exception_type()) {
        PyErr_SetString(type.get(), message);
    }
}

}  // namespace velmors::binding
