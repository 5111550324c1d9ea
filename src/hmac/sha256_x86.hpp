// SHA-256 block compression with the x86-64 SHA extensions, as inline functions for
// code compiled for those instructions: the engine in sha256_shani.cpp, and producers
// that hash blocks while they write them, straight from registers.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "hmac/sha256.hpp"
#include "hmac/sha256_constants.hpp"
#include "platform/target_x86.hpp"

namespace velmors::sha_x86 {

// The chaining state as the round instructions want it: (A,B,E,F) and (C,D,G,H), A in
// the top lane (lanes are named from high to low below).
struct Lanes {
    __m128i abef;
    __m128i cdgh;
};

VELMORS_TARGET_SHA inline Lanes load_state(const Sha256State& state) noexcept {
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};
}

VELMORS_TARGET_SHA inline void store_state(const Lanes& lanes, Sha256State& state) noexcept {
    const __m128i feba = _mm_shuffle_epi32(lanes.abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(lanes.cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Sixteen message bytes as four big-endian words (each 32-bit lane byte-swapped).
VELMORS_TARGET_SHA inline __m128i message_words(__m128i bytes) noexcept {
    return _mm_shuffle_epi8(bytes, _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL));
}

VELMORS_TARGET_SHA inline __m128i load_words(const std::uint8_t* p) noexcept {
    return message_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Schedule words t..t+3 from the previous sixteen, held as w0 = W[t-16..t-13] up to
// w3 = W[t-4..t-1]: msg1 adds sigma0 terms, alignr supplies W[t-7..t-4], msg2 adds
// the sigma1 terms (including those of words it has just made).
VELMORS_TARGET_SHA inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2,
                                             __m128i w3) noexcept {
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

// Rounds t..t+3. Each sha256rnds2 does two rounds with the low two words of its last
// operand and returns the new (A,B,E,F); the old (A,B,E,F) becomes (C,D,G,H), which is
// why the two registers trade places twice and end where they began.
VELMORS_TARGET_SHA inline void four_rounds(Lanes& s, __m128i words, std::size_t t) noexcept {
    __m128i wk = _mm_add_epi32(
        words, _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kRoundConstants.data() + t)));
    s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, wk);
    wk = _mm_shuffle_epi32(wk, 0x0e);
    s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, wk);
}

// One 64-byte block given as its four groups of message words.
VELMORS_TARGET_SHA inline void compress_words(Lanes& s, __m128i w0, __m128i w1, __m128i w2,
                                              __m128i w3) noexcept {
    const Lanes in = s;
    four_rounds(s, w0, 0);
    four_rounds(s, w1, 4);
    four_rounds(s, w2, 8);
    four_rounds(s, w3, 12);
    for (std::size_t t = 16; t < 64; t += 16) {
        w0 = next_words(w0, w1, w2, w3);
        four_rounds(s, w0, t);
        w1 = next_words(w1, w2, w3, w0);
        four_rounds(s, w1, t + 4);
        w2 = next_words(w2, w3, w0, w1);
        four_rounds(s, w2, t + 8);
        w3 = next_words(w3, w0, w1, w2);
        four_rounds(s, w3, t + 12);
    }
    s.abef = _mm_add_epi32(s.abef, in.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, in.cdgh);
}

}  // namespace velmors::sha_x86

#endif
