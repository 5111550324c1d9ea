// The AVX2 ChaCha engine: eight blocks side by side, register i holding word i of
// blocks counter .. counter+7.
#include "cipher/chacha_x86.hpp"

#if defined(__x86_64__)

#include "cipher/transpose_x86.hpp"

namespace velmors::chacha_x86 {
namespace {

// The 16- and 8-bit rotations are byte shuffles; the others are shift pairs.
VELMORS_TARGET_AVX2 inline __m256i rotl16(__m256i x) noexcept {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                   2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

VELMORS_TARGET_AVX2 inline __m256i rotl8(__m256i x) noexcept {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                                   3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}

template <int N>
VELMORS_TARGET_AVX2 inline __m256i rotl_shifts(__m256i x) noexcept {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

VELMORS_TARGET_AVX2 inline void quarter_round8(__m256i& a, __m256i& b, __m256i& c, __m256i& d) noexcept {
    a = _mm256_add_epi32(a, b); d = rotl16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl_shifts<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b); d = rotl8(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl_shifts<7>(_mm256_xor_si256(b, c));
}

}  // namespace

VELMORS_TARGET_AVX2 void eight_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                               std::uint32_t* out) noexcept {
    __m256i input[16];
    for (std::size_t i = 0; i < 4; ++i) input[i] = _mm256_set1_epi32(static_cast<int>(kChachaSigma[i]));
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = _mm256_set1_epi32(static_cast<int>(key[i]));
    const __m256i first = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)));
    const __m256i low = _mm256_add_epi32(first, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // A lane whose low word wrapped below the first one carries into the high word
    // (unsigned compare through a sign flip).
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i carried = _mm256_cmpgt_epi32(_mm256_xor_si256(first, flip), _mm256_xor_si256(low, flip));
    input[12] = low;
    input[13] = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32))),
                                 carried);
    input[14] = _mm256_setzero_si256();
    input[15] = _mm256_setzero_si256();

    __m256i x[16];
    for (std::size_t i = 0; i < 16; ++i) x[i] = input[i];
    for (int i = 0; i < double_rounds; ++i) {
#pragma GCC unroll 8
        for (const auto& q : kChachaDoubleRound) quarter_round8(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
    }
    for (std::size_t i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], input[i]);
    transpose_x86::transpose8x8(x);
    transpose_x86::transpose8x8(x + 8);
    for (std::size_t block = 0; block < 8; ++block) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * block), x[block]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * block + 8), x[8 + block]);
    }
}

}  // namespace velmors::chacha_x86

#endif
