// The wide ChaCha engines (chacha_avx2.cpp, chacha_avx512.cpp) and the sixteen-block
// state they share with the AVX-512 row set, which interleaves keystream rounds with
// its own work.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/chacha.hpp"
#include "platform/target_x86.hpp"

VELMORS_AVX512_WARNINGS_OFF

namespace velmors::chacha_x86 {

// Blocks counter .. counter+7 (AVX2) or counter .. counter+15 (AVX-512F) under nonce 0,
// written in order to out: 128 or 256 words.
void eight_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds, std::uint32_t* out) noexcept;
void sixteen_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds, std::uint32_t* out) noexcept;

// Sixteen blocks computed side by side in AVX-512 registers (lane b of x[i] is word i
// of block counter + b), one double round at a time, so that code with idle vector
// units can interleave keystream work with its own. Callers must be compiled for
// AVX-512F and check for it at run time.
struct ChachaSixteen {
    __m512i x[16];

    VELMORS_TARGET_AVX512F VELMORS_ALWAYS_INLINE static __m512i initial(const ChachaKey& key, std::uint64_t counter, std::size_t word) noexcept {
        if (word < 4) return _mm512_set1_epi32(static_cast<int>(kChachaSigma[word]));
        if (word < 12) return _mm512_set1_epi32(static_cast<int>(key[word - 4]));
        if (word >= 14) return _mm512_setzero_si512();
        const __m512i first = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)));
        const __m512i low = _mm512_add_epi32(first, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        if (word == 12) return low;
        // A lane whose low word wrapped carries into the high word.
        const __m512i high = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32)));
        return _mm512_mask_add_epi32(high, _mm512_cmplt_epu32_mask(low, first), high, _mm512_set1_epi32(1));
    }

    VELMORS_TARGET_AVX512F VELMORS_ALWAYS_INLINE void start(const ChachaKey& key, std::uint64_t counter) noexcept {
        for (std::size_t i = 0; i < 16; ++i) x[i] = initial(key, counter, i);
    }

    VELMORS_TARGET_AVX512F VELMORS_ALWAYS_INLINE static void quarter_round(__m512i& a, __m512i& b, __m512i& c, __m512i& d) noexcept {
        a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);
        c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);
        a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);
        c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);
    }

    VELMORS_TARGET_AVX512F VELMORS_ALWAYS_INLINE void double_round() noexcept {
#pragma GCC unroll 8
        for (const auto& q : kChachaDoubleRound) quarter_round(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
    }

    // Adds the input state (the same key and counter as start) and writes the sixteen
    // blocks in order: 256 words.
    VELMORS_TARGET_AVX512F VELMORS_ALWAYS_INLINE void finish(const ChachaKey& key, std::uint64_t counter, std::uint32_t* out) noexcept {
        __m512i r[16], t[16];
        for (std::size_t i = 0; i < 16; ++i) r[i] = _mm512_add_epi32(x[i], initial(key, counter, i));
        // Transpose: afterwards r[b] holds block b.
        for (std::size_t i = 0; i < 16; i += 2) {
            t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
            t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
        }
        for (std::size_t i = 0; i < 16; i += 4) {
            r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
            r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
            r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
            r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        // Now 128-bit lane L of r[4g + m] holds words 4g..4g+3 of block 4L + m.
        for (std::size_t m = 0; m < 4; ++m) {
            const __m512i a = _mm512_shuffle_i32x4(r[m], r[4 + m], 0x88);
            const __m512i b = _mm512_shuffle_i32x4(r[m], r[4 + m], 0xdd);
            const __m512i c = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0x88);
            const __m512i d = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0xdd);
            t[m] = _mm512_shuffle_i32x4(a, c, 0x88);
            t[4 + m] = _mm512_shuffle_i32x4(b, d, 0x88);
            t[8 + m] = _mm512_shuffle_i32x4(a, c, 0xdd);
            t[12 + m] = _mm512_shuffle_i32x4(b, d, 0xdd);
        }
        for (std::size_t block = 0; block < 16; ++block) _mm512_storeu_si512(out + 16 * block, t[block]);
    }
};

}  // namespace velmors::chacha_x86

VELMORS_AVX512_WARNINGS_ON

#endif
