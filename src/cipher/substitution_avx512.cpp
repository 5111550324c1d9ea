// The inverse substitution with AVX-512 VBMI, for long texts.
//
// Byte i of a text goes through row (start + i) mod 100, so the bytes 100 apart share a
// row: read as lines of 100 bytes, every column of a stretch of 64 lines goes through one
// table. A tile is such a stretch. Its columns are brought into vector registers by a
// byte transpose, each column looked up through its row's 256-byte table held in four
// registers (two two-register permutes and a blend on the top bit), and transposed back.
// The scalar loop takes two loads and a store per byte: 0.23 ms per MiB on the build
// machine, against 0.12-0.13 ms in tiles, most of it the transposes.
#include "cipher/substitution_x86.hpp"

#if defined(__x86_64__)

VELMORS_AVX512_WARNINGS_OFF

namespace velmors::substitution_x86 {
namespace {

// Step b of the transpose (b = 0..5, h = 2^b) exchanges, between lines x and x + h (x
// with bit b clear), byte c + h of line x and byte c of line x + h for every c with bit
// b clear: the bit b of line and column numbers trade places. The six steps commute, and
// together they move byte c of line x to byte x of line c. Within 64-bit lanes (h = 1,
// 2, 4) a step is a shift and a masked blend per line, which leave the shuffle port free;
// across them (h = 8, 16, 32) it is one shuffle per line. (Two-register byte permutes
// would do any step, at twice a shuffle's cost.)
template <std::size_t B>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void exchange(__m512i& x, __m512i& y) noexcept {
    if constexpr (B == 0) {
        constexpr __mmask64 kOdd = 0xAAAAAAAAAAAAAAAA;
        const __m512i new_x = _mm512_mask_blend_epi8(kOdd, x, _mm512_slli_epi16(y, 8));
        y = _mm512_mask_blend_epi8(kOdd, _mm512_srli_epi16(x, 8), y);
        x = new_x;
    } else if constexpr (B == 1) {
        constexpr __mmask32 kOdd = 0xAAAAAAAA;
        const __m512i new_x = _mm512_mask_blend_epi16(kOdd, x, _mm512_slli_epi32(y, 16));
        y = _mm512_mask_blend_epi16(kOdd, _mm512_srli_epi32(x, 16), y);
        x = new_x;
    } else if constexpr (B == 2) {
        constexpr __mmask16 kOdd = 0xAAAA;
        const __m512i new_x = _mm512_mask_blend_epi32(kOdd, x, _mm512_slli_epi64(y, 32));
        y = _mm512_mask_blend_epi32(kOdd, _mm512_srli_epi64(x, 32), y);
        x = new_x;
    } else if constexpr (B == 3) {
        const __m512i new_x = _mm512_unpacklo_epi64(x, y);
        y = _mm512_unpackhi_epi64(x, y);
        x = new_x;
    } else if constexpr (B == 4) {
        // 128-bit lanes: x0 y0 x2 y2 and x1 y1 x3 y3, as 64-bit lane numbers of (x, y).
        const __m512i new_x = _mm512_permutex2var_epi64(x, _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), y);
        y = _mm512_permutex2var_epi64(x, _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15), y);
        x = new_x;
    } else {
        static_assert(B == 5);
        const __m512i new_x = _mm512_shuffle_i64x2(x, y, 0x44);
        y = _mm512_shuffle_i64x2(x, y, 0xEE);
        x = new_x;
    }
}

// Steps 0, 1 and 2 on eight consecutive lines, v[k] being line 8g + k.
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void low_steps(__m512i (&v)[8]) noexcept {
    for (std::size_t k = 0; k < 8; k += 2) exchange<0>(v[k], v[k + 1]);
    for (std::size_t k : {0, 1, 4, 5}) exchange<1>(v[k], v[k + 2]);
    for (std::size_t k = 0; k < 4; ++k) exchange<2>(v[k], v[k + 4]);
}

// Steps 3 and up on the lines 8 apart, v[k] being line j + 8k: steps 3-5 for a tile of
// 64 lines, 3-4 for one of 32.
template <std::size_t kLines>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void high_steps(__m512i (&v)[8]) noexcept {
    for (std::size_t k = 0; k < kLines / 8; k += 2) exchange<3>(v[k], v[k + 1]);
    for (std::size_t k : {0, 1, 4, 5}) {
        if (k + 2 < kLines / 8) exchange<4>(v[k], v[k + 2]);
    }
    if constexpr (kLines == 64) {
        for (std::size_t k = 0; k < 4; ++k) exchange<5>(v[k], v[k + 4]);
    }
}

// x[i] through the 256-byte table at `table`.
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE __m512i look_up(const std::uint8_t* table, __m512i x) noexcept {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(table), x, _mm512_loadu_si512(table + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_loadu_si512(table + 128), x, _mm512_loadu_si512(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// Columns first..first+63 of a tile of kLines lines (64 or 32; lanes at or past `width`
// are neither read nor written). The first and last passes work on groups of eight
// consecutive lines (steps 0-2), the middle one on the lines 8 apart (steps 3 and up),
// through a buffer in between. With 32 lines, bit 5 of the column stays where it is:
// line x then holds column x in its low half and column x + 32 in its high half, each
// looked up through its own table.
template <std::size_t kLines>
VELMORS_TARGET_AVX512_BYTES void reverse_columns(const std::uint8_t* inverse, std::uint8_t* tile, std::size_t first,
                                                 std::size_t width, std::size_t row) noexcept {
    static_assert(kLines == 64 || kLines == 32);
    const __mmask64 lanes = width == 64 ? ~__mmask64{0} : (__mmask64{1} << width) - 1;
    const auto table = [&](std::size_t column) { return inverse + (row + first + column) % kRowCount * kRowBytes; };
    alignas(64) std::uint8_t lines[kLines][64];
    __m512i v[8];
    for (std::size_t g = 0; g < kLines; g += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            v[k] = _mm512_maskz_loadu_epi8(lanes, tile + (g + k) * kRowCount + first);
        }
        low_steps(v);
        for (std::size_t k = 0; k < 8; ++k) _mm512_store_si512(lines[g + k], v[k]);
    }
    for (std::size_t j = 0; j < 8; ++j) {
        for (std::size_t k = 0; k < kLines / 8; ++k) v[k] = _mm512_load_si512(lines[j + 8 * k]);
        high_steps<kLines>(v);
        for (std::size_t k = 0; k < kLines / 8; ++k) {
            const std::size_t column = j + 8 * k;
            if constexpr (kLines == 64) {
                if (column < width) v[k] = look_up(table(column), v[k]);
            } else {
                const __m512i low = column < width ? look_up(table(column), v[k]) : v[k];
                const __m512i high = column + 32 < width ? look_up(table(column + 32), v[k]) : v[k];
                v[k] = _mm512_mask_blend_epi8(~__mmask64{0} << 32, low, high);
            }
        }
        high_steps<kLines>(v);
        for (std::size_t k = 0; k < kLines / 8; ++k) _mm512_store_si512(lines[j + 8 * k], v[k]);
    }
    for (std::size_t g = 0; g < kLines; g += 8) {
        for (std::size_t k = 0; k < 8; ++k) v[k] = _mm512_load_si512(lines[g + k]);
        low_steps(v);
        for (std::size_t k = 0; k < 8; ++k) {
            _mm512_mask_storeu_epi8(tile + (g + k) * kRowCount + first, lanes, v[k]);
        }
    }
}

template <std::size_t kLines>
VELMORS_TARGET_AVX512_BYTES void reverse_tile(const std::uint8_t* inverse, std::uint8_t* tile, std::size_t row) noexcept {
    reverse_columns<kLines>(inverse, tile, 0, 64, row);
    reverse_columns<kLines>(inverse, tile, 64, kRowCount - 64, row);
}

}  // namespace

VELMORS_TARGET_AVX512_BYTES std::size_t reverse_tiles_avx512(const RowSet& rows, std::uint8_t* data, std::size_t n,
                                                             std::size_t row) noexcept {
    const auto* inverse = reinterpret_cast<const std::uint8_t*>(rows.rows.data()) + 256;
    // Tiles are whole numbers of lines, so every tile starts at `row`.
    std::size_t done = 0;
    for (; n - done >= kTileBytes; done += kTileBytes) reverse_tile<64>(inverse, data + done, row);
    if (n - done >= kSmallTileBytes) {
        reverse_tile<32>(inverse, data + done, row);
        done += kSmallTileBytes;
    }
    return done;
}

}  // namespace velmors::substitution_x86

VELMORS_AVX512_WARNINGS_ON

#endif
