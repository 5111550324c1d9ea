// SHA-256 block compression with the x86-64 SHA extensions. Only these functions are
// compiled for SHA/SSE4.1/SSSE3, so the rest of the library still runs on CPUs without
// them; sha256_compress calls in here only after the CPU said yes.
#include "hmac/sha256.hpp"
#include "hmac/sha256_constants.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#define VELMORS_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace velmors {
namespace {

// Loads four message words; the block is big-endian, so each 32-bit lane is byte-swapped.
VELMORS_SHA_TARGET inline __m128i load_words(const std::uint8_t* p) noexcept {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// Schedule words t..t+3 from the previous sixteen, held as w0 = W[t-16..t-13] up to
// w3 = W[t-4..t-1]: msg1 adds sigma0 terms, alignr supplies W[t-7..t-4], msg2 adds
// the sigma1 terms (including those of words it has just made).
VELMORS_SHA_TARGET inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2,
                                             __m128i w3) noexcept {
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

// Rounds t..t+3. Each sha256rnds2 does two rounds with the low two words of its last
// operand and returns the new (A,B,E,F); the old (A,B,E,F) becomes (C,D,G,H), which is
// why the two registers trade places twice and end where they began.
VELMORS_SHA_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i words,
                                           std::size_t t) noexcept {
    __m128i wk = _mm_add_epi32(
        words, _mm_load_si128(reinterpret_cast<const __m128i*>(detail::kRoundConstants.data() + t)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    wk = _mm_shuffle_epi32(wk, 0x0e);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
}

VELMORS_SHA_TARGET inline void compress_block(__m128i& abef, __m128i& cdgh,
                                              const std::uint8_t* block) noexcept {
    const __m128i abef_in = abef;
    const __m128i cdgh_in = cdgh;

    // The last sixteen schedule words, four per register, oldest first.
    __m128i w0 = load_words(block);
    __m128i w1 = load_words(block + 16);
    __m128i w2 = load_words(block + 32);
    __m128i w3 = load_words(block + 48);
    four_rounds(abef, cdgh, w0, 0);
    four_rounds(abef, cdgh, w1, 4);
    four_rounds(abef, cdgh, w2, 8);
    four_rounds(abef, cdgh, w3, 12);
    for (std::size_t t = 16; t < 64; t += 16) {
        w0 = next_words(w0, w1, w2, w3);
        four_rounds(abef, cdgh, w0, t);
        w1 = next_words(w1, w2, w3, w0);
        four_rounds(abef, cdgh, w1, t + 4);
        w2 = next_words(w2, w3, w0, w1);
        four_rounds(abef, cdgh, w2, t + 8);
        w3 = next_words(w3, w0, w1, w2);
        four_rounds(abef, cdgh, w3, t + 12);
    }

    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
}

}  // namespace

namespace detail {

VELMORS_SHA_TARGET void sha256_compress_sha_extensions(Sha256State& state,
                                                       const std::uint8_t* blocks,
                                                       std::size_t nblocks) noexcept {
    // The round instructions want the state as (A,B,E,F) and (C,D,G,H), A in the top
    // lane; the comments name lanes from high to low.
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (std::size_t i = 0; i < nblocks; ++i) {
        compress_block(abef, cdgh, blocks + i * kSha256BlockSize);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace detail
}  // namespace velmors

#else

namespace velmors::detail {

// Never selected off x86-64 (the engine reports itself unavailable); defined so the
// dispatch links everywhere.
void sha256_compress_sha_extensions(Sha256State& state, const std::uint8_t* blocks,
                                    std::size_t nblocks) noexcept {
    sha256_compress_portable(state, blocks, nblocks);
}

}  // namespace velmors::detail

#endif
