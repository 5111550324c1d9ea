// A process-wide Python object built at most once, on first use, by whichever thread
// gets there first. The ready value is read with acquire ordering; a thread that finds
// the cell empty waits on a PyMutex, which detaches it from the interpreter while it
// waits, so a thread already building the value can finish (also without a GIL).
#pragma once

#include <Python.h>

#include <atomic>

namespace velmors::binding {

class OnceObject {
public:
    // Returns the stored object (borrowed; it lives until the process ends), building it
    // with make() if needed. On failure returns null with the exception that make() set,
    // and a later call tries again.
    template <typename Make>
    PyObject* get(Make&& make) {
        if (PyObject* ready = value_.load(std::memory_order_acquire)) {
            return ready;
        }
        PyMutex_Lock(&mutex_);
        struct Unlock {
            PyMutex* mutex;
            ~Unlock() { PyMutex_Unlock(mutex); }
        } unlock{&mutex_};
        PyObject* value = value_.load(std::memory_order_relaxed);
        if (value == nullptr) {
            value = make();
            if (value != nullptr) {
                value_.store(value, std::memory_order_release);
            }
        }
        return value;
    }

private:
    std::atomic<PyObject*> value_{nullptr};
    PyMutex mutex_{};
};

}  // namespace velmors::binding
