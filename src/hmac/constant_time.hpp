// Comparing tags in time that does not depend on their contents, so a caller that
// checks a forged tag learns nothing from how long the answer took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hmac/hmac.hpp"

#if defined(VELMORS_CONSTTIME_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace velmors {

// Returns v unchanged, but the compiler can no longer see what it is, so it cannot
// turn the branch-free arithmetic that made v back into a compare-and-jump.
inline std::uint32_t value_barrier(std::uint32_t v) noexcept {
    __asm__("" : "+r"(v));
    return v;
}

// The one point where a value computed from secret bytes may be branched on. It
// compiles to nothing, except in the constant-time check (VELMORS_CONSTTIME_CHECK),
// which runs under valgrind with the secret bytes marked undefined: every branch or
// memory address that depends on them is reported, and this marks the verdict defined.
inline std::uint32_t declassify(std::uint32_t v) noexcept {
#if defined(VELMORS_CONSTTIME_CHECK)
    VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
#endif
    return v;
}

inline bool tags_equal(const Tag& expected, const Tag& actual) noexcept {
    std::uint32_t all_equal = 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // diff is 0..255. diff - 1 wraps to all ones only when diff is 0, so bit 8 of
        // it is 1 exactly for equal bytes; no branch and no early exit.
        const std::uint32_t diff = std::uint32_t{expected[i]} ^ std::uint32_t{actual[i]};
        all_equal &= value_barrier(((diff - 1) >> 8) & 1);
    }
    return declassify(value_barrier(all_equal)) != 0;
}

}  // namespace velmors
