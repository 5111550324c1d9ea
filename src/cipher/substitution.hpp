// Byte substitution through the rows: byte i of a text starting at row r goes through
// row (r + i) mod 100, forward to encrypt and inverse to decrypt.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cipher/row_set.hpp"

namespace velmors {

// Substitutes in[0..n) starting at `row` through 256-byte tables that lie kStride bytes
// apart, row 0's at `first`, and returns the row that follows the last byte.
template <std::size_t kStride>
std::size_t substitute_through(const std::uint8_t* first, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                               std::size_t row) noexcept {
    while (n > 0) {
        // Run up to the next wrap from row 99 to row 0 without a test per byte; within
        // a run, byte k's table sits k rows (k * kStride bytes) after the first one.
        std::size_t run = std::min(n, kRowCount - row);
        const std::uint8_t* table = first + row * kStride;
        n -= run;
        row = row + run == kRowCount ? 0 : row + run;
        for (; run >= 8; run -= 8, in += 8, out += 8, table += 8 * kStride) {
#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k) out[k] = table[k * kStride + in[k]];
        }
        for (std::size_t k = 0; k < run; ++k) out[k] = table[k * kStride + in[k]];
        in += run;
        out += run;
    }
    return row;
}

// Row 0's forward or inverse table, as the start of the whole row set's bytes: the next
// row's lies kRowBytes further on.
template <bool kForward>
const std::uint8_t* first_table(const RowSet& rows) noexcept {
    return reinterpret_cast<const std::uint8_t*>(rows.rows.data()) + (kForward ? 0 : 256);
}

// Substitutes in[0..n) starting at `row`, through the row set's forward or inverse
// tables, and returns the row that follows the last byte.
template <bool kForward>
std::size_t substitute(const RowSet& rows, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                       std::size_t row) noexcept {
    return substitute_through<kRowBytes>(first_table<kForward>(rows), in, out, n, row);
}

// Texts shorter than this never reach the vector engine of the inverse substitution: its
// smallest tile is 32 passes through the rows.
inline constexpr std::size_t kShortestTiledText = 32 * kRowCount;

// The vector engine's part of reverse_substitution: the inverse substitution of data[0..n)
// in place, starting at `row`, in whole tiles where this processor has AVX-512 VBMI (and
// the portable switch is off); returns the bytes done, 0 elsewhere. The rest starts at
// `row` again.
std::size_t reverse_in_tiles(const RowSet& rows, std::uint8_t* data, std::size_t n, std::size_t row) noexcept;

// The inverse substitution of data[0..n) in place, starting at `row`, on the fastest
// engine this processor runs. Returns the row that follows the last byte. Short texts, the
// common case, stay in the byte loop here without a call.
inline std::size_t reverse_substitution(const RowSet& rows, std::uint8_t* data, std::size_t n,
                                        std::size_t row) noexcept {
    if (n >= kShortestTiledText) {
        const std::size_t done = reverse_in_tiles(rows, data, n, row);
        data += done;
        n -= done;
    }
    return substitute<false>(rows, data, data, n, row);
}

}  // namespace velmors
