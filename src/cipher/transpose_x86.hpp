// Register transposes shared by the wide ChaCha and row-set code; inline functions for
// code compiled for AVX2 or wider.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include "platform/target_x86.hpp"

namespace velmors::transpose_x86 {

// An 8x8 matrix of 32-bit words held one row per register, transposed in place: r[i]
// holds element j of row i, afterwards r[j] holds element i of row j. ChaCha uses it to
// turn eight blocks' word-per-register lanes into whole blocks, the row set to turn
// eight rows' lanes into one lane of every row.
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE void transpose8x8(__m256i* r) noexcept {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // u0 holds words 0-3 of blocks 0 and 4, u4 words 4-7 of the same blocks, and so on.
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace velmors::transpose_x86

#endif
