// The Velmor instance record and the shared borrow its methods hold while they run.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "cipher/row_set.hpp"
#include "py_ref.hpp"
#include "cipher/mac_keys.hpp"

namespace velmors::binding {

// The instance's row set, wiped when released.
using RowsPointer = std::unique_ptr<const RowSet, WipingDelete>;

struct VelmorObject {
    PyObject_HEAD
    RowsPointer rows;  // written once in __new__, read-only afterwards
    MacKeys keys;      // the key, and the tag key states it has needed so far
    // 0 when idle, n while n method calls use the object; -1 would mark exclusive use,
    // which nothing takes.
    std::atomic<std::int64_t> borrow_count;
};

inline VelmorObject& as_velmor(PyObject* object) { return *reinterpret_cast<VelmorObject*>(object); }

// A shared borrow of an instance, released when it goes out of scope.
class SharedBorrow {
public:
    // The first compare-and-exchange expects an idle instance (0) instead of reading the
    // count first: a plain read fetches the counter's cache line shared, and the exchange
    // must then ask for it again to write. When threads call one instance at once, the
    // line moves between cores on every call, and that extra request is paid each time.
    // A failed exchange hands back the count it found, as the read would have.
    static std::optional<SharedBorrow> take(VelmorObject& object) noexcept {
        std::int64_t seen = 0;
        do {
            if (seen == -1) return std::nullopt;
        } while (!object.borrow_count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel,
                                                            std::memory_order_relaxed));
        return SharedBorrow(object.borrow_count);
    }

    SharedBorrow(SharedBorrow&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    SharedBorrow& operator=(SharedBorrow&&) = delete;
    ~SharedBorrow() {
        if (count_ != nullptr) count_->fetch_sub(1, std::memory_order_release);
    }

private:
    explicit SharedBorrow(std::atomic<std::int64_t>& count) noexcept : count_(&count) {}
    std::atomic<std::int64_t>* count_;
};

// This interpreter's Velmor type, created on its first use there and shared by every
// import in the interpreter. Null with an exception set if it cannot be created.
PyRef velmor_type();

// The method entry points, registered in the type's method table.
PyObject* velmor_encrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* velmor_decrypt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace velmors::binding
