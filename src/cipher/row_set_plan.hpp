// The plan the vector engines of the row set follow. They compute exactly what the
// portable build (row_set.cpp) does, restructured:
//
// 1. The chunk schedule is the same for every row: a 256-entry shuffle draws one value
//    per chunk, at fixed positions with fixed bounds (kPlan). Only the drawn values,
//    and where each row starts in the word stream, differ.
// 2. A draw takes one word w, or two (w, w2) when the low half of w * bound lies above
//    2^32 - bound. Its value is always (w * bound + ((w2 * bound) >> 32)) >> 32 with
//    w2 the following word: when no second word is due, the low half is at most
//    2^32 - bound and the high half of w2 * bound at most bound - 1, so nothing
//    carries. Only the word count depends on that comparison.
// 3. The digits of a chunk value V below bound B (radices r_0, r_1, ..., least
//    significant first) come out of the fraction F = ceil(2^64 / B) * V mod 2^64 from
//    the top: the high half of F * r_top is the top digit and the low half the new F
//    (Lemire, Kaser and Kurz, "Faster remainder by direct computation"; exact because
//    V and B are below 2^32). Each digit is one multiplication, with no division
//    chain, and the radices are the same for all rows.
// 4. Rows go eight at a time, interleaved byte by byte (entry [position * 8 + row]):
//    the shuffle step of eight rows writes its eight sequential entries with one
//    store, and the vector code works on all eight rows at once.

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/index_chooser.hpp"

namespace velmors::row_plan {

struct Chunk {
    std::uint32_t first;     // shuffle position of the least significant digit
    std::uint32_t count;     // digits: radices first + 1 .. first + count
    std::uint32_t bound;     // their product
    std::uint64_t fraction;  // ceil(2^64 / bound)
};

inline constexpr std::size_t count_chunks() {
    std::size_t chunks = 0;
    for (std::uint32_t j = 1; j < 256; j += chunk_bound(j + 1).count) ++chunks;
    return chunks;
}

inline constexpr std::size_t kChunks = count_chunks();

inline constexpr std::array<Chunk, kChunks> kPlan = [] {
    std::array<Chunk, kChunks> plan{};
    std::uint32_t j = 1;  // position 0 always swaps with itself and draws nothing
    for (Chunk& chunk : plan) {
        const ChunkBound next = chunk_bound(j + 1);
        chunk = {j, next.count, next.bound, ~std::uint64_t{0} / next.bound + 1};
        j += next.count;
    }
    return plan;
}();

// The last chunk starts at position 255 with radix 256 (its higher digits go unused),
// so its digit is the low byte of the value.
static_assert(kPlan[kChunks - 1].first == 255);
static_assert(kChunks <= 64, "a row's second-word bits must fit one 64-bit word");

inline constexpr std::size_t kGroupRows = 8;
// Words `rows` rows can take at most (every draw taking two), plus the one more word a
// draw reads ahead.
inline constexpr std::size_t words_for_rows(std::size_t rows) { return rows * 2 * kChunks + 1; }
inline constexpr std::size_t kGroupWords = words_for_rows(kGroupRows);
inline constexpr std::size_t kRowWords = words_for_rows(1);

// The drawn values of one row (values[c * stride] for chunk c), branching on each
// second word. The engines use it for the rare rows their chains cannot place.
// Returns the words taken.
inline std::size_t draw_row(const std::uint32_t* words, std::uint32_t* values, std::size_t stride) noexcept {
    std::size_t taken = 0;
    for (std::size_t c = 0; c < kChunks; ++c) {
        const std::uint64_t bound = kPlan[c].bound;
        const std::uint32_t* w = words + taken;
        const std::uint64_t first = w[0] * bound;
        values[c * stride] = static_cast<std::uint32_t>((first + ((w[1] * bound) >> 32)) >> 32);
        taken += static_cast<std::uint32_t>(first) > static_cast<std::uint32_t>(0 - bound) ? 2 : 1;
    }
    return taken;
}

// ---------------------------------------------------------------------------------
// The draw chain.
//
// Where a row's draws lie in the word stream is a serial chain: each draw's word
// count depends on the earlier ones. Branching on it mispredicts about eleven times
// per row; a data dependence through the load of the next word costs about ten
// cycles per draw. Instead, chunk c tests sixteen candidate
// first words at once (row start + c + kWindow[c] + 0..15, where kWindow follows the
// expected number of second words so far) and the chain only picks a bit from the
// mask: two instructions with a two-cycle dependence per chunk. A row whose count of
// second words leaves the windows (about one row in 180) is redone by draw_row.
//
// The chain keeps `offset`, the number of second words so far minus kWindow[c]. Bits
// 16..31 of the tested mask are set: once the offset leaves its window above, it keeps
// rising; once below, it reads zeros and keeps falling. So an offset that left its
// window is still outside one after the last chunk, and checking it there suffices.

inline constexpr std::array<std::uint32_t, kChunks> kWindow = [] {
    std::array<std::uint32_t, kChunks> window{};
    double expected = 0;  // second words expected before chunk c
    for (std::size_t c = 0; c < kChunks; ++c) {
        const double start = expected + 0.5 - 7;
        const std::uint32_t w = start < 0 ? 0 : static_cast<std::uint32_t>(start);
        window[c] = std::min(w, static_cast<std::uint32_t>(c));
        expected += static_cast<double>(kPlan[c].bound) / 4294967296.0;
    }
    return window;
}();

inline constexpr bool windows_fit() {
    // The chain needs windows that start at 0 and move by at most one per chunk.
    if (kWindow[0] != 0) return false;
    for (std::size_t c = 1; c < kChunks; ++c) {
        if (kWindow[c] < kWindow[c - 1] || kWindow[c] > kWindow[c - 1] + 1) return false;
    }
    // The AVX-512 value stage finds the words of eight chunks in a 32-word span.
    for (std::size_t c = 0; c + 7 < kChunks; c += 8) {
        if (kWindow[c + 7] - kWindow[c] > 8) return false;
    }
    return true;
}
static_assert(windows_fit());
// The chain's candidates lie within the words a row can take.
static_assert(kChunks - 1 + kWindow[kChunks - 1] + 16 <= kRowWords);

// How far the window moves from chunk c to the next, negated, as the chain adds it.
template <std::size_t C>
inline constexpr std::int64_t kBack = -(static_cast<std::int64_t>(C + 1 < kChunks ? kWindow[C + 1] : kWindow[C]) -
                                 static_cast<std::int64_t>(kWindow[C]));

// A row whose chain ended with this offset (or less) stayed in its windows.
inline constexpr std::uint64_t kLastOffset = 16;

// Bounds and their negations as 32-bit words, read through a pointer the compiler
// cannot see through, so that each is broadcast straight from memory (one load)
// rather than built from an immediate (two instructions).
alignas(64) inline constexpr auto kBound32 = [] {
    std::array<std::uint32_t, 2 * kChunks> bounds{};
    for (std::size_t c = 0; c < kChunks; ++c) {
        bounds[2 * c] = kPlan[c].bound;
        bounds[2 * c + 1] = 0u - kPlan[c].bound;
    }
    return bounds;
}();

inline const std::uint32_t* bounds_in_memory() noexcept {
    const std::uint32_t* bounds = kBound32.data();
    asm("" : "+r"(bounds));
    return bounds;
}

}  // namespace velmors::row_plan
