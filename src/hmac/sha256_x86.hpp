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

// The chaining state in two registers of words in their usual order: H0..H3 in `low`
// and H4..H7 in `high`, H0 and H4 in the lowest lanes.
struct Words {
    __m128i low;
    __m128i high;
};

VELMORS_TARGET_SHA inline Words state_words(const Lanes& lanes) noexcept {
    const __m128i feba = _mm_shuffle_epi32(lanes.abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(lanes.cdgh, 0xb1);
    return {_mm_blend_epi16(feba, dchg, 0xf0), _mm_alignr_epi8(dchg, feba, 8)};
}

VELMORS_TARGET_SHA inline void store_state(const Lanes& lanes, Sha256State& state) noexcept {
    const Words words = state_words(lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), words.low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), words.high);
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

// The last `count` bytes of a message (at most 64), held in the low bytes of
// `bytes[0..4)` (what lies past them is ignored), with the padding: 0x80, zeros and the
// message length in bits, `length` being the whole message's length in bytes. One
// block, or two when the length no longer fits behind the bytes.
VELMORS_TARGET_SHA inline void compress_last(Lanes& s, const __m128i (&bytes)[4], std::size_t count,
                                             std::uint64_t length) noexcept {
    const __m128i end = _mm_set1_epi8(static_cast<char>(count));
    const __m128i marker = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i words[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const __m128i kept = _mm_and_si128(bytes[k], _mm_cmplt_epi8(index, end));
        const __m128i pad = _mm_and_si128(marker, _mm_cmpeq_epi8(index, end));
        words[k] = message_words(_mm_or_si128(kept, pad));
        index = _mm_add_epi8(index, _mm_set1_epi8(16));
    }
    const std::uint64_t bits = length << 3;
    const __m128i length_words = _mm_set_epi32(static_cast<int>(bits), static_cast<int>(bits >> 32), 0, 0);
    if (count + 1 + 8 <= kSha256BlockSize) {
        compress_words(s, words[0], words[1], words[2], _mm_or_si128(words[3], length_words));
        return;
    }
    compress_words(s, words[0], words[1], words[2], words[3]);
    // The marker went into the first block unless the bytes filled it.
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = count == kSha256BlockSize ? _mm_setr_epi32(static_cast<int>(0x80000000u), 0, 0, 0) : zero;
    compress_words(s, first, zero, zero, length_words);
}

// The digest of a hash whose last block has been compressed into `s`: its 32 bytes,
// 0..15 in `low` and 16..31 in `high`.
VELMORS_TARGET_SHA inline Words digest_bytes(const Lanes& s) noexcept {
    const Words words = state_words(s);
    return {message_words(words.low), message_words(words.high)};
}

}  // namespace velmors::sha_x86

#endif
