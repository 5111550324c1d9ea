// Shuffle indices packed several to a draw: one bounded draw below n'(n'+1)...(n'+k-1)
// yields the next k indices as the digits of the drawn value in mixed radix
// n', n'+1, ..., least significant first.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/bounded_draw.hpp"

namespace velmors {

struct ChunkBound {
    std::uint32_t bound;
    std::uint8_t count;
};

// The longest run of consecutive factors n, n+1, ... whose product fits in 32 bits.
// It depends on n alone, so a chunk may reach past the last position being shuffled.
constexpr ChunkBound chunk_bound(std::uint32_t n) noexcept {
    std::uint64_t product = n;
    std::uint64_t factor = std::uint64_t{n} + 1;
    while (product * factor <= 0xFFFFFFFFULL) {
        product *= factor;
        ++factor;
    }
    return {static_cast<std::uint32_t>(product), static_cast<std::uint8_t>(factor - n)};
}

class IndexChooser {
public:
    // Returns a value in [0, n] and then counts n up by one. The first call returns 0
    // without a draw.
    template <typename Generator>
    std::uint32_t next_index(Generator& generator) {
        const std::uint32_t radix = n_ + 1;
        if (remaining_ == 0) {
            const ChunkBound next = bound_for(radix);
            chunk_ = draw_below(generator, next.bound);
            remaining_ = next.count;
        }
        --remaining_;
        std::uint32_t result;
        if (remaining_ == 0) {
            result = chunk_;  // the last digit is already below radix
        } else {
            const Division d = divide(chunk_, radix);
            result = d.remainder;
            chunk_ = d.quotient;
        }
        n_ = radix;
        return result;
    }

private:
    static constexpr std::uint32_t kTabled = 256;  // every radix a 256-entry shuffle uses

    struct Division {
        std::uint32_t quotient;
        std::uint32_t remainder;
    };

    static constexpr std::array<ChunkBound, kTabled + 1> kBounds = [] {
        std::array<ChunkBound, kTabled + 1> table{};
        for (std::uint32_t n = 1; n <= kTabled; ++n) table[n] = chunk_bound(n);
        return table;
    }();

    // ceil(2^64 / d): with it, a 32-bit value divides by d exactly through two
    // multiplications (Lemire, Kaser and Kurz, "Faster remainder by direct computation").
    static constexpr std::array<std::uint64_t, kTabled + 1> kReciprocals = [] {
        std::array<std::uint64_t, kTabled + 1> table{};
        for (std::uint64_t d = 2; d <= kTabled; ++d) table[d] = ~std::uint64_t{0} / d + 1;
        return table;
    }();

    static ChunkBound bound_for(std::uint32_t n) noexcept {
        return n <= kTabled ? kBounds[n] : chunk_bound(n);
    }

    static Division divide(std::uint32_t value, std::uint32_t divisor) noexcept {
        if (divisor >= 2 && divisor <= kTabled) [[likely]] {
            __extension__ using u128 = unsigned __int128;
            const std::uint64_t m = kReciprocals[divisor];
            const std::uint64_t fraction = m * value;
            return {static_cast<std::uint32_t>((u128{m} * value) >> 64),
                    static_cast<std::uint32_t>((u128{fraction} * divisor) >> 64)};
        }
        return {value / divisor, value % divisor};
    }

    std::uint32_t n_ = 0;
    std::uint32_t chunk_ = 0;
    std::uint8_t remaining_ = 1;
};

}  // namespace velmors
