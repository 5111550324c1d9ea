// The ChaCha block function in Bernstein's original layout: 64-bit block counter in
// words 12-13 (low half first) and 64-bit nonce in words 14-15. One implementation
// serves every round count; the row set uses 20 rounds, the start-row generator 12.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmors {

using ChachaKey = std::array<std::uint32_t, 8>;

inline constexpr int kChacha20DoubleRounds = 10;
inline constexpr int kChacha12DoubleRounds = 6;

// One 16-word output block (final state plus input state, word by word).
void chacha_block(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                  int double_rounds, std::span<std::uint32_t, 16> out) noexcept;

// Blocks counter .. counter+3 under nonce 0, computed side by side; block i lands in
// words 16*i .. 16*i+15, so `out` is the keystream in order.
void chacha_four_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                        std::span<std::uint32_t, 64> out) noexcept;

// How many blocks a keystream call computes side by side.
enum class ChachaWidth {
    Four,      // SSE2 lanes (any x86-64), or scalar code elsewhere
    Eight,     // AVX2
    Sixteen,   // AVX-512
};

// The widest width this process may use (honours VELMORS_PORTABLE).
ChachaWidth best_chacha_width() noexcept;

// Whether `width` runs on this processor (tests use it to exercise every width).
bool chacha_width_available(ChachaWidth width) noexcept;

// The keystream of blocks counter, counter+1, ... under nonce 0, word by word: out[k]
// is word k%16 of block counter + k/16. out.size() must be a multiple of 16.
void chacha_keystream(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                      std::span<std::uint32_t> out) noexcept;

// The same with a given width, which must be available.
void chacha_keystream(ChachaWidth width, const ChachaKey& key, std::uint64_t counter,
                      int double_rounds, std::span<std::uint32_t> out) noexcept;

#if defined(__x86_64__)

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register and so
// draw false uninitialized-use warnings once inlined (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixteen blocks computed side by side in AVX-512 registers (lane b of x[i] is word i
// of block counter + b), one double round at a time, so that code with idle vector
// units can interleave keystream work with its own. Callers must be compiled for
// AVX-512F and check for it at run time.
struct ChachaSixteen {
#define VELMORS_CHACHA16 __attribute__((target("avx512f"), always_inline))
    __m512i x[16];

    VELMORS_CHACHA16 static __m512i initial(const ChachaKey& key, std::uint64_t counter, std::size_t word) noexcept {
        constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
        if (word < 4) return _mm512_set1_epi32(static_cast<int>(kSigma[word]));
        if (word < 12) return _mm512_set1_epi32(static_cast<int>(key[word - 4]));
        if (word >= 14) return _mm512_setzero_si512();
        const __m512i first = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter)));
        const __m512i low = _mm512_add_epi32(first, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
        if (word == 12) return low;
        // A lane whose low word wrapped carries into the high word.
        const __m512i high = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32)));
        return _mm512_mask_add_epi32(high, _mm512_cmplt_epu32_mask(low, first), high, _mm512_set1_epi32(1));
    }

    VELMORS_CHACHA16 void start(const ChachaKey& key, std::uint64_t counter) noexcept {
        for (std::size_t i = 0; i < 16; ++i) x[i] = initial(key, counter, i);
    }

    VELMORS_CHACHA16 static void quarter_round(__m512i& a, __m512i& b, __m512i& c, __m512i& d) noexcept {
        a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);
        c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);
        a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);
        c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);
    }

    VELMORS_CHACHA16 void double_round() noexcept {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }

    // Adds the input state (the same key and counter as start) and writes the sixteen
    // blocks in order: 256 words.
    VELMORS_CHACHA16 void finish(const ChachaKey& key, std::uint64_t counter, std::uint32_t* out) noexcept {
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
#undef VELMORS_CHACHA16
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace velmors
