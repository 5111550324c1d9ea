// The vector engine of the inverse substitution (substitution_avx512.cpp).
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/row_set.hpp"
#include "cipher/substitution.hpp"
#include "platform/target_x86.hpp"

namespace velmors::substitution_x86 {

// Bytes a tile of the vector engine covers: 64 lines of one pass through the rows, or 32
// for the small tile that may follow the whole ones.
inline constexpr std::size_t kTileBytes = 64 * kRowCount;
inline constexpr std::size_t kSmallTileBytes = kShortestTiledText;

// Reverses the substitution of data[0..n) in place, whole tiles only (as many big ones as
// fit, then a small one if it fits), for a text whose byte 0 went through `row`; returns
// the bytes done (the rest from there starts at `row` again). Needs AVX-512 VL, BW and
// VBMI.
std::size_t reverse_tiles_avx512(const RowSet& rows, std::uint8_t* data, std::size_t n, std::size_t row) noexcept;

}  // namespace velmors::substitution_x86

#endif
