// Byte substitution through the rows: byte i of a text starting at row r goes through
// row (r + i) mod 100, forward to encrypt and inverse to decrypt.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cipher/row_set.hpp"

namespace velmors {

// Substitutes in[0..n) starting at `row`, through the forward or inverse tables, and
// returns the row that follows the last byte.
template <bool kForward>
std::size_t substitute(const RowSet& rows, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                       std::size_t row) noexcept {
    constexpr std::size_t kTableOffset = kForward ? 0 : 256;
    const auto* base = reinterpret_cast<const std::uint8_t*>(rows.rows.data()) + kTableOffset;
    while (n > 0) {
        // Run up to the next wrap from row 99 to row 0 without a test per byte; within
        // a run, byte k's table sits k rows (k * 512 bytes) after the first one.
        std::size_t run = std::min(n, kRowCount - row);
        const std::uint8_t* table = base + row * kRowBytes;
        n -= run;
        row = row + run == kRowCount ? 0 : row + run;
        for (; run >= 8; run -= 8, in += 8, out += 8, table += 8 * kRowBytes) {
#pragma GCC unroll 8
            for (std::size_t k = 0; k < 8; ++k) out[k] = table[k * kRowBytes + in[k]];
        }
        for (std::size_t k = 0; k < run; ++k) out[k] = table[k * kRowBytes + in[k]];
        in += run;
        out += run;
    }
    return row;
}

// The inverse substitution of data[0..n) in place, starting at `row`, on the fastest
// engine this processor runs (long texts in tiles of whole passes through the rows where
// AVX-512 VBMI is available). Returns the row that follows the last byte.
std::size_t reverse_substitution(const RowSet& rows, std::uint8_t* data, std::size_t n, std::size_t row) noexcept;

}  // namespace velmors
