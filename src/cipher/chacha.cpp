#include "cipher/chacha.hpp"

#include "cipher/cpu_features.hpp"
#include "cipher/transpose_x86.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORS_AVX2 __attribute__((target("avx2")))
#define VELMORS_AVX512 __attribute__((target("avx512f")))
#endif

namespace velmors {
namespace {

// "expand 32-byte k" as little-endian words.
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

template <typename Word>
inline Word rotl(Word x, int n) noexcept {
    return static_cast<Word>((x << n) | (x >> (32 - n)));
}

template <typename Word>
inline void quarter_round(Word& a, Word& b, Word& c, Word& d) noexcept {
    a += b; d ^= a; d = rotl(d, 16);
    c += d; b ^= c; b = rotl(b, 12);
    a += b; d ^= a; d = rotl(d, 8);
    c += d; b ^= c; b = rotl(b, 7);
}

// Runs the rounds over a 16-word state whose words are scalars or lanes of vectors.
template <typename Word>
inline void run_rounds(std::array<Word, 16>& x, int double_rounds) noexcept {
    for (int i = 0; i < double_rounds; ++i) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
}

// Four 32-bit lanes, one per block; GCC lowers this to SSE2 on x86-64.
typedef std::uint32_t Lanes __attribute__((vector_size(16)));

inline Lanes splat(std::uint32_t v) noexcept { return Lanes{v, v, v, v}; }

#if defined(__x86_64__)

// Eight blocks side by side: register i holds word i of blocks counter .. counter+7.
// The 16- and 8-bit rotations are byte shuffles; the others are shift pairs.
VELMORS_AVX2 inline __m256i rotl16(__m256i x) noexcept {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                   2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

VELMORS_AVX2 inline __m256i rotl8(__m256i x) noexcept {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                                   3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}

template <int N>
VELMORS_AVX2 inline __m256i rotl_shifts(__m256i x) noexcept {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

VELMORS_AVX2 inline void quarter_round8(__m256i& a, __m256i& b, __m256i& c, __m256i& d) noexcept {
    a = _mm256_add_epi32(a, b); d = rotl16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl_shifts<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b); d = rotl8(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl_shifts<7>(_mm256_xor_si256(b, c));
}

VELMORS_AVX2 void eight_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                               std::uint32_t* out) noexcept {
    __m256i input[16];
    for (std::size_t i = 0; i < 4; ++i) input[i] = _mm256_set1_epi32(static_cast<int>(kSigma[i]));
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
        quarter_round8(x[0], x[4], x[8], x[12]);
        quarter_round8(x[1], x[5], x[9], x[13]);
        quarter_round8(x[2], x[6], x[10], x[14]);
        quarter_round8(x[3], x[7], x[11], x[15]);
        quarter_round8(x[0], x[5], x[10], x[15]);
        quarter_round8(x[1], x[6], x[11], x[12]);
        quarter_round8(x[2], x[7], x[8], x[13]);
        quarter_round8(x[3], x[4], x[9], x[14]);
    }
    for (std::size_t i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], input[i]);
    transpose_x86::transpose8x8(x);
    transpose_x86::transpose8x8(x + 8);
    for (std::size_t block = 0; block < 8; ++block) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * block), x[block]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * block + 8), x[8 + block]);
    }
}

VELMORS_AVX512 void sixteen_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                                   std::uint32_t* out) noexcept {
    ChachaSixteen blocks;
    blocks.start(key, counter);
    for (int i = 0; i < double_rounds; ++i) blocks.double_round();
    blocks.finish(key, counter, out);
}

// The sixteen-block kernel needs AVX-512F; the eight-block one, used for what is
// left over, needs AVX2.
bool cpu_has_avx512f() noexcept { return cpu_features().avx2 && cpu_features().avx512f; }

#endif

void keystream(ChachaWidth width, const ChachaKey& key, std::uint64_t counter, int double_rounds,
               std::span<std::uint32_t> out) noexcept {
    std::uint32_t* p = out.data();
    std::size_t blocks = out.size() / 16;
#if defined(__x86_64__)
    if (width == ChachaWidth::Sixteen) {
        for (; blocks >= 16; blocks -= 16, counter += 16, p += 256) sixteen_blocks(key, counter, double_rounds, p);
    }
    if (width != ChachaWidth::Four) {
        for (; blocks >= 8; blocks -= 8, counter += 8, p += 128) eight_blocks(key, counter, double_rounds, p);
    }
#else
    (void)width;
#endif
    for (; blocks >= 4; blocks -= 4, counter += 4, p += 64) {
        chacha_four_blocks(key, counter, double_rounds, std::span<std::uint32_t, 64>(p, 64));
    }
    for (; blocks > 0; --blocks, ++counter, p += 16) {
        chacha_block(key, counter, 0, double_rounds, std::span<std::uint32_t, 16>(p, 16));
    }
}

}  // namespace

void chacha_block(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                  int double_rounds, std::span<std::uint32_t, 16> out) noexcept {
    std::array<std::uint32_t, 16> input{};
    for (std::size_t i = 0; i < 4; ++i) input[i] = kSigma[i];
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key[i];
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    input[14] = static_cast<std::uint32_t>(nonce);
    input[15] = static_cast<std::uint32_t>(nonce >> 32);
    auto x = input;
    run_rounds(x, double_rounds);
    for (std::size_t i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

void chacha_four_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                        std::span<std::uint32_t, 64> out) noexcept {
    std::array<Lanes, 16> input;
    for (std::size_t i = 0; i < 4; ++i) input[i] = splat(kSigma[i]);
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = splat(key[i]);
    Lanes low, high;
    for (int lane = 0; lane < 4; ++lane) {
        const std::uint64_t c = counter + static_cast<std::uint64_t>(lane);
        low[lane] = static_cast<std::uint32_t>(c);
        high[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    input[12] = low;
    input[13] = high;
    input[14] = splat(0);
    input[15] = splat(0);

    auto x = input;
    run_rounds(x, double_rounds);
    for (std::size_t word = 0; word < 16; ++word) {
        const Lanes sum = x[word] + input[word];
        for (int lane = 0; lane < 4; ++lane) {
            out[16 * static_cast<std::size_t>(lane) + word] = sum[lane];
        }
    }
}

bool chacha_width_available(ChachaWidth width) noexcept {
#if defined(__x86_64__)
    static const bool sixteen = cpu_has_avx512f();
    switch (width) {
        case ChachaWidth::Four: return true;
        case ChachaWidth::Eight: return cpu_features().avx2;
        case ChachaWidth::Sixteen: return sixteen;
    }
    return false;
#else
    return width == ChachaWidth::Four;
#endif
}

ChachaWidth best_chacha_width() noexcept {
    // enabled_cpu_features() reports no AVX2 under VELMORS_PORTABLE, which turns both
    // wide kernels off.
    if (!enabled_cpu_features().avx2) return ChachaWidth::Four;
    return chacha_width_available(ChachaWidth::Sixteen) ? ChachaWidth::Sixteen : ChachaWidth::Eight;
}

void chacha_keystream(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                      std::span<std::uint32_t> out) noexcept {
    static const ChachaWidth width = best_chacha_width();
    keystream(width, key, counter, double_rounds, out);
}

void chacha_keystream(ChachaWidth width, const ChachaKey& key, std::uint64_t counter,
                      int double_rounds, std::span<std::uint32_t> out) noexcept {
    keystream(width, key, counter, double_rounds, out);
}

}  // namespace velmors
