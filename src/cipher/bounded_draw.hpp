// An integer below a bound from one or two 32-bit words, with no rejection loop.
#pragma once

#include <cstdint>

#include "error/check.hpp"

namespace velmors {

// The high half of word * bound is the candidate. Only when the low half lies within
// `bound` of 2^32 can a second word's contribution carry into it, so only then is a
// second word drawn, and its carry decides. The result is always below bound.
template <typename Generator>
std::uint32_t draw_below(Generator& generator, std::uint32_t bound) {
    check(bound != 0, "cannot sample empty range");
    const std::uint64_t m = std::uint64_t{generator.next_word()} * bound;
    auto hi = static_cast<std::uint32_t>(m >> 32);
    const auto lo = static_cast<std::uint32_t>(m);
    if (lo > static_cast<std::uint32_t>(0u - bound)) [[unlikely]] {
        const auto hi2 =
            static_cast<std::uint32_t>((std::uint64_t{generator.next_word()} * bound) >> 32);
        if (static_cast<std::uint32_t>(lo + hi2) < lo) {
            ++hi;
        }
    }
    return hi;
}

}  // namespace velmors
