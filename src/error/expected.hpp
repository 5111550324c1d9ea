// A value or one error, by default a VelmorError kind: the return type of every fallible
// library operation.
#pragma once

#include <utility>
#include <variant>

#include "error/error.hpp"

namespace velmors {

template <typename T, typename E = VelmorError>
class Expected {
public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(E error) : state_(std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

}  // namespace velmors
