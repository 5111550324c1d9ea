// The AVX-512 engine of the URL-safe Base64 codec, whole groups 64 symbols at a time,
// with byte permutes and a multishift (VBMI), after Mula and Lemire ("Base64 encoding
// and decoding at almost the speed of a memory copy").
#include "cipher/base64.hpp"

#if defined(__x86_64__)

#include <array>

#include "cipher/base64_x86.hpp"

namespace velmors::base64_x86 {
namespace {

// Symbol to value for the 128 ASCII codes, 0x80 for every code that is not a symbol
// ("=" among them: inside whole groups it is not one).
constexpr auto kValues = [] {
    std::array<std::uint8_t, 128> table{};
    table.fill(0x80);
    for (std::uint8_t v = 0; v < 64; ++v) table[static_cast<std::size_t>(kBase64Alphabet[v])] = v;
    return table;
}();

}  // namespace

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

// Rejections are collected in one register and tested once at the end. Each step stores
// exactly its 48 bytes.
VELMORS_TARGET_AVX512_BYTES bool decode_groups_avx512(const char*& p, std::size_t& groups, std::uint8_t*& out) noexcept {
    const __m512i low_values = _mm512_loadu_si512(kValues.data());
    const __m512i high_values = _mm512_loadu_si512(kValues.data() + 64);
    // The three bytes of each lane's 24 bits, in big-endian order.
    alignas(64) static constexpr std::array<std::uint8_t, 64> kPack = [] {
        std::array<std::uint8_t, 64> pack{};
        for (std::uint8_t i = 0; i < 48; ++i) pack[i] = static_cast<std::uint8_t>(i / 3 * 4 + 2 - i % 3);
        return pack;
    }();
    const __m512i pack = _mm512_load_si512(kPack.data());
    constexpr __mmask64 kOutput = (__mmask64{1} << 48) - 1;
    __m512i rejected = _mm512_setzero_si512();
    while (groups >= 16) {
        const __m512i chars = _mm512_loadu_si512(p);
        // The table is indexed by the low seven bits; a code above 127 is caught by its
        // own top bit.
        const __m512i values = _mm512_permutex2var_epi8(low_values, chars, high_values);
        rejected = _mm512_or_si512(rejected, _mm512_or_si512(values, chars));
        const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
        const __m512i lanes = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
        _mm512_mask_storeu_epi8(out, kOutput, _mm512_permutexvar_epi8(pack, lanes));
        p += 64;
        out += 48;
        groups -= 16;
    }
    return _mm512_movepi8_mask(rejected) == 0;
}

VELMORS_AVX512_WARNINGS_ON

}  // namespace velmors::base64_x86

#endif
