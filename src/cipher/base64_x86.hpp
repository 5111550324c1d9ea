// URL-safe Base64 with SSSE3: the codec's engine for whole groups (base64_ssse3.cpp),
// and the encoding of twelve bytes into sixteen symbols in one register as an inline
// function, for producers that encode and hash token bodies in one pass.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include "platform/target_x86.hpp"

#include <cstddef>
#include <cstdint>

namespace velmors::base64_x86 {

// Encodes 12 bytes a step while a 16-byte load stays inside the input; advances `p` and
// `left` and returns the new output position.
char* encode_groups_ssse3(const std::uint8_t*& p, std::size_t& left, char* out) noexcept;

// The same 48 bytes a step, with AVX-512 VL, BW and VBMI (base64_avx512.cpp).
char* encode_groups_avx512(const std::uint8_t*& p, std::size_t& left, char* out) noexcept;
// Decodes 64 symbols a step into 48 bytes while at least 16 whole groups remain;
// advances `p`, `groups` and `out`. Returns false if any character seen was not a symbol.
bool decode_groups_avx512(const char*& p, std::size_t& groups, std::uint8_t*& out) noexcept;

// Decodes 16 symbols a step into 12 bytes, storing 16 (the last 4 are overwritten by
// later output), while at least 24 symbols remain in whole groups; advances `p`,
// `groups` and `out`. Returns false if any character seen was not a symbol.
bool decode_groups_ssse3(const char*& p, std::size_t& groups, std::uint8_t*& out) noexcept;

// Sixteen symbols from twelve bytes at a time, after Mula and Lemire ("Faster Base64
// encoding and decoding using AVX2 instructions"), with the URL-safe alphabet.

// Bytes 0..11 of `in` as 16 symbols.
VELMORS_TARGET_SSSE3 inline __m128i encode_lanes(__m128i in) noexcept {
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
