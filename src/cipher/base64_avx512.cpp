// The AVX-512 engine of the URL-safe Base64 encoder: 48 bytes into 64 symbols per step
// with byte permutes and a multishift (VBMI), after Mula and Lemire ("Base64 encoding
// and decoding at almost the speed of a memory copy").
#include "cipher/base64.hpp"

#if defined(__x86_64__)

#include "cipher/base64_x86.hpp"

namespace velmors::base64_x86 {

VELMORS_AVX512_WARNINGS_OFF

namespace {

// Each 3-byte group (a, b, c) into the 32-bit lane b a c b; the multishift then takes the
// four 6-bit fields of each lane (bits 10, 4, 22 and 16 of each half of a 64-bit lane)
// into bytes, and the alphabet is looked up by their low six bits.
VELMORS_TARGET_AVX512_BYTES inline void encode_48(const std::uint8_t* in, char* out) noexcept {
    const __m512i spread = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d,
                                             0x10110f10, 0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c,
                                             0x1f201e1f, 0x22232122, 0x25262425, 0x28292728, 0x2b2c2a2b,
                                             0x2e2f2d2e);
    const __m512i fields = _mm512_set1_epi64(0x3036242a1016040a);
    const __m512i alphabet = _mm512_loadu_si512(kBase64Alphabet);
    constexpr __mmask64 kInput = (__mmask64{1} << 48) - 1;
    const __m512i lanes = _mm512_permutexvar_epi8(spread, _mm512_maskz_loadu_epi8(kInput, in));
    const __m512i values = _mm512_multishift_epi64_epi8(fields, lanes);
    _mm512_storeu_si512(out, _mm512_permutexvar_epi8(values, alphabet));
}

}  // namespace

VELMORS_TARGET_AVX512_BYTES char* encode_groups_avx512(const std::uint8_t*& p, std::size_t& left, char* out) noexcept {
    while (left >= 48) {
        encode_48(p, out);
        p += 48;
        left -= 48;
        out += 64;
    }
    return out;
}

VELMORS_AVX512_WARNINGS_ON

}  // namespace velmors::base64_x86

#endif
