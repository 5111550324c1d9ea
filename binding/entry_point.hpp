// Every function the interpreter calls runs its body through `guarded`, so no C++
// exception ever crosses into the interpreter: memory exhaustion becomes MemoryError,
// and a failed internal check becomes PanicException, a BaseException that ordinary
// `except Exception` handlers let pass.
#pragma once

#include <Python.h>

#include <new>

#include "error/check.hpp"

namespace velmors::binding {

// Raises PanicException with `message` as its only argument.
void raise_panic(const char* message) noexcept;

template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const InternalFailure& failure_info) {
        raise_panic(failure_info.what());
    } catch (...) {
        raise_panic("velmors: internal failure");
    }
    return failure;
}

}  // namespace velmors::binding
