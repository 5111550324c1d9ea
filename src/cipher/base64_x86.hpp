// URL-safe Base64 encoding of twelve bytes into sixteen symbols in one SSSE3 register,
// for code compiled for SSSE3: the codec itself, and producers that encode and hash
// token bodies in one pass.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#define VELMORS_SSSE3 __attribute__((target("ssse3")))

namespace velmors::base64_x86 {

// Sixteen symbols from twelve bytes at a time, after Mula and Lemire ("Faster Base64
// encoding and decoding using AVX2 instructions"), with the URL-safe alphabet.

// Bytes 0..11 of `in` as 16 symbols.
VELMORS_SSSE3 inline __m128i encode_lanes(__m128i in) noexcept {
    // Each 3-byte group (a, b, c) becomes the 32-bit lane b a c b, which puts every
    // 6-bit field where a multiply can shift it into its own byte.
    in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
    const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
    const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
    const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(t1, t3);
    // Values to symbols by adding a per-range offset: 0..25 pick entry 13, 26..51
    // entry 0, 52..61 entries 1..10, 62 entry 11 and 63 entry 12.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i below_26 = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(below_26, _mm_set1_epi8(13)));
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '-' - 62,
                                          '_' - 63, 'A', 0, 0);
    return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
}

}  // namespace velmors::base64_x86

#endif
