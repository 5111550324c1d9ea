// Zeroing memory that held key material, in a way the optimiser may not drop.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace velmors {

inline void secure_wipe(void* data, std::size_t size) noexcept {
    std::memset(data, 0, size);
    // The empty asm claims to read the memory behind `data`, so the zeroing stores are
    // not dead even when the object is about to go out of scope.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

template <typename T>
    requires std::is_trivially_copyable_v<T>
inline void secure_wipe(T& object) noexcept {
    secure_wipe(&object, sizeof object);
}

// The deleter of a std::unique_ptr to a plain object that holds secrets: zeroes the
// object, then deletes it. Also for pointers to const, whose objects were made writable
// by `new` and are only viewed as const.
struct WipingDelete {
    template <typename T>
        requires std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
    void operator()(T* object) const noexcept {
        secure_wipe(const_cast<std::remove_const_t<T>&>(*object));
        delete object;
    }
};

// A secret's storage that is zeroed when it goes out of scope, for scratch space that
// holds what is derived from a key on the way to a result. `Wiped<T> w;` leaves the
// storage as uninitialised as `T w;` would; `Wiped<T> w{};` zeroes it first.
template <typename T>
    requires std::is_trivially_copyable_v<T>
class Wiped {
public:
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { secure_wipe(value_); }

    T& operator*() noexcept { return value_; }
    T* operator->() noexcept { return &value_; }

private:
    T value_;
};

}  // namespace velmors
