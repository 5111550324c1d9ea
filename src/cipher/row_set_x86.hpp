// The stages the two vector engines of the row set share (row_set_avx2.cpp and
// row_set_avx512.cpp): the eight interleaved shuffles and the scatter that turns them
// into tables. Inline functions for code compiled for AVX2 or wider.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cipher/row_set.hpp"
#include "cipher/row_set_plan.hpp"
#include "platform/target_x86.hpp"

namespace velmors::row_plan {

// Eight rows' inside-out shuffles, interleaved: perm[k * 8 + r] is position k of row r,
// indices[j * 8 + r] the position row r exchanges with at step j.
VELMORS_TARGET_AVX2 inline void shuffle_start(std::uint8_t* perm) noexcept {
    alignas(32) static constexpr auto kIdentity = [] {
        std::array<std::uint8_t, 256 * kGroupRows> identity{};
        for (std::size_t k = 0; k < identity.size(); ++k) identity[k] = static_cast<std::uint8_t>(k / kGroupRows);
        return identity;
    }();
    for (std::size_t k = 0; k < kIdentity.size(); k += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(perm + k),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(kIdentity.data() + k)));
    }
}

// Step j of the shuffles of the first Rows rows (all eight, or the first four when the
// last group holds only four). Position j of every row still holds j; its new entries
// are gathered into a vector register and go in with one store, before the stores of
// j (which may land on position j itself).
template <std::size_t Rows, std::size_t... R>
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE void shuffle_step(const std::uint8_t* indices, std::uint8_t* perm, std::size_t j,
                                                std::index_sequence<0, R...>) noexcept {
    static_assert(Rows == 4 || Rows == 8);
    const std::uint8_t* step = indices + j * kGroupRows;
    std::uint8_t* at[Rows];
    for (std::size_t r = 0; r < Rows; ++r) at[r] = perm + std::size_t{step[r]} * kGroupRows + r;
    __m128i moved = _mm_cvtsi32_si128(*at[0]);
    ((moved = _mm_insert_epi8(moved, *at[R], R)), ...);
    if constexpr (Rows == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(perm + j * kGroupRows), moved);
    } else {
        const std::int32_t four = _mm_cvtsi128_si32(moved);
        std::memcpy(perm + j * kGroupRows, &four, sizeof four);
    }
    for (std::size_t r = 0; r < Rows; ++r) *at[r] = static_cast<std::uint8_t>(j);
}

template <std::size_t Rows>
VELMORS_TARGET_AVX2 inline void shuffle_rows(const std::uint8_t* indices, std::uint8_t* perm) noexcept {
    shuffle_start(perm);
    for (std::size_t j = 1; j < 256; ++j) shuffle_step<Rows>(indices, perm, j, std::make_index_sequence<Rows>{});
}

// The shuffles of a group's first `rows` rows: four-row steps for a group of at most four
// (the last one), eight-row steps otherwise. Rows past `rows` are left unfinished.
VELMORS_TARGET_AVX2 inline void shuffle_group(const std::uint8_t* indices, std::uint8_t* perm, std::size_t rows) noexcept {
    if (rows > kGroupRows / 2) {
        shuffle_rows<kGroupRows>(indices, perm);
    } else {
        shuffle_rows<kGroupRows / 2>(indices, perm);
    }
}

// Deriving a group's substitution rows takes three passes: the neighbours of every
// position (vector code), a scatter of them to the entries' values, and a split of
// the result into the two tables (vector code again). neighbours[k * 8 + r] holds the
// entries `step` places after and before position k of row r as its low and high byte;
// one 16-bit store to table[x] places both, and splitting the table into its low and
// high bytes afterwards halves the scattered stores, which bound this stage. All rows
// are scattered before any is split: the split reads whole vectors, which cannot take
// their bytes from scattered stores still on their way to the cache.
struct DeriveScratch {
    alignas(64) std::uint8_t perm[512 * kGroupRows];  // the shuffled positions, and a copy
    alignas(64) std::uint16_t neighbours[256 * kGroupRows];
    alignas(64) std::uint16_t tables[kGroupRows][256];
};

// Scatters 64 positions (from k on) of row r.
VELMORS_ALWAYS_INLINE void scatter_neighbours(DeriveScratch& d, std::size_t r, std::size_t k) noexcept {
    std::uint16_t* table = d.tables[r];
    const std::uint8_t* perm = d.perm + k * kGroupRows + r;
    const std::uint16_t* neighbours = d.neighbours + k * kGroupRows + r;
#pragma GCC unroll 64
    for (std::size_t i = 0; i < 64; ++i) table[perm[i * kGroupRows]] = neighbours[i * kGroupRows];
}

// The chain's step after chunk C, given the chunk's second-word bits: offset += (bit
// `offset` of mask) - (how far the window moves), in two instructions.
template <std::size_t C>
VELMORS_ALWAYS_INLINE void advance_chain(std::uint64_t& offset, std::uint64_t mask) noexcept {
    asm("btq %[o], %[m]\n\t"
        "adcq %[s], %[o]"
        : [o] "+r"(offset)
        : [m] "r"(mask), [s] "i"(kBack<C>)
        : "cc");
}

// The engines: each builds `set` from key and step exactly as the portable build does.
void build_row_set_avx2(std::uint64_t key, std::uint8_t step, RowSet& set);
void build_row_set_avx512(std::uint64_t key, std::uint8_t step, RowSet& set);

}  // namespace velmors::row_plan

#endif
