// How every accelerated algorithm offers its engines, in one shape:
//
//   enum class FooEngine { Portable, ... };  Portable is plain C++ and runs anywhere
//   bool engine_available(FooEngine) noexcept;  whether this processor can run it
//   FooEngine default_foo_engine() noexcept;    the engine used when none is named
//   foo(FooEngine, ...)                          the operation on a named engine, which
//                                                must be available (a check failure
//                                                otherwise, never an illegal instruction)
//
// Every engine of an algorithm gives identical results; tests run each one available.
#pragma once

#include <initializer_list>

#include "platform/cpu_features.hpp"

namespace velmors {

// The default engine: the first available one of `fastest_first`, or Portable when
// VELMORS_PORTABLE is set or none is available. engine_available is found by
// argument-dependent lookup, next to the algorithm's enum.
template <typename Engine>
Engine fastest_available(std::initializer_list<Engine> fastest_first) noexcept {
    if (portable_forced()) return Engine::Portable;
    for (const Engine engine : fastest_first) {
        if (engine_available(engine)) return engine;
    }
    return Engine::Portable;
}

}  // namespace velmors
