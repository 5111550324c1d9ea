// The AVX-512 engine of UTF-8 validation: 64 bytes at a time, the same checks as the
// AVX2 engine (utf8_avx2.cpp) in registers twice as wide. The byte shuffles still work
// within each 128-bit lane; the bytes before each lane come from a vector holding the
// previous block's top lane and this block's lower three.
#include "cipher/utf8_x86.hpp"

#if defined(__x86_64__)

namespace velmors::utf8_x86 {

VELMORS_AVX512_WARNINGS_OFF

namespace {

// kEndsInsideSequence for a 64-byte block: the limits sit on its last three bytes.
constexpr auto kEndsInside64 = [] {
    std::array<std::uint8_t, 64> limits{};
    limits.fill(0xFF);
    for (std::size_t k = 0; k < 3; ++k) limits[61 + k] = kEndsInsideSequence[29 + k];
    return limits;
}();

struct Avx512Tables {
    __m512i first_high, first_low, second_high, ends_inside;
};

VELMORS_TARGET_AVX512_BYTES inline __m512i all_lanes(const NibbleTable& table) noexcept {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

VELMORS_TARGET_AVX512_BYTES inline bool any64(__m512i v) noexcept { return _mm512_test_epi8_mask(v, v) != 0; }

VELMORS_TARGET_AVX512_BYTES inline __m512i block_errors_avx512(__m512i input, __m512i previous,
                                                              const Avx512Tables& t) noexcept {
    const __m512i before = _mm512_alignr_epi64(input, previous, 6);
    const __m512i prev1 = _mm512_alignr_epi8(input, before, 15);
    const __m512i prev2 = _mm512_alignr_epi8(input, before, 14);
    const __m512i prev3 = _mm512_alignr_epi8(input, before, 13);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i first_high = _mm512_shuffle_epi8(t.first_high, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble));
    const __m512i first_low = _mm512_shuffle_epi8(t.first_low, _mm512_and_si512(prev1, nibble));
    const __m512i second_high = _mm512_shuffle_epi8(t.second_high, _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble));
    const __m512i broken = _mm512_and_si512(_mm512_and_si512(first_high, first_low), second_high);
    const __m512i third_or_fourth =
        _mm512_and_si512(_mm512_or_si512(_mm512_subs_epu8(prev2, _mm512_set1_epi8(0x60)),
                                         _mm512_subs_epu8(prev3, _mm512_set1_epi8(0x70))),
                         _mm512_set1_epi8(-128));
    return _mm512_xor_si512(broken, third_or_fourth);
}

}  // namespace

VELMORS_TARGET_AVX512_BYTES std::size_t first_faulty_block_avx512(const std::uint8_t* p, std::size_t size) noexcept {
    const Avx512Tables t = {all_lanes(kPairTables.first_high), all_lanes(kPairTables.first_low),
                            all_lanes(kPairTables.second_high), _mm512_loadu_si512(kEndsInside64.data())};
    const std::size_t whole = size - size % 64;
    __m512i previous = _mm512_setzero_si512();
    std::size_t i = 0;
    // Four blocks at a time while they last: one test for ASCII and one for errors serve
    // all four (the checks are the same for ASCII blocks, which they pass unless a sequence
    // before them is cut off); a group with an error is looked through block by block.
    while (whole - i >= 4 * 64) {
        const __m512i in0 = _mm512_loadu_si512(p + i);
        const __m512i in1 = _mm512_loadu_si512(p + i + 64);
        const __m512i in2 = _mm512_loadu_si512(p + i + 128);
        const __m512i in3 = _mm512_loadu_si512(p + i + 192);
        const __m512i any_high = _mm512_ternarylogic_epi64(_mm512_or_si512(in0, in1), in2, in3, 0xFE);
        if (_mm512_movepi8_mask(any_high) == 0) {
            if (any64(_mm512_subs_epu8(previous, t.ends_inside))) return i;
        } else {
            const __m512i e0 = block_errors_avx512(in0, previous, t);
            const __m512i e1 = block_errors_avx512(in1, in0, t);
            const __m512i e2 = block_errors_avx512(in2, in1, t);
            const __m512i e3 = block_errors_avx512(in3, in2, t);
            if (any64(_mm512_ternarylogic_epi64(_mm512_or_si512(e0, e1), e2, e3, 0xFE))) {
                if (any64(e0)) return i;
                if (any64(e1)) return i + 64;
                return any64(e2) ? i + 128 : i + 192;
            }
        }
        previous = in3;
        i += 4 * 64;
    }
    while (i < whole) {
        const __m512i input = _mm512_loadu_si512(p + i);
        if (_mm512_movepi8_mask(input) == 0) {
            if (any64(_mm512_subs_epu8(previous, t.ends_inside))) {
                return i;
            }
            do {
                i += 64;
            } while (i < whole && _mm512_movepi8_mask(_mm512_loadu_si512(p + i)) == 0);
            previous = _mm512_loadu_si512(p + i - 64);
            continue;
        }
        if (any64(block_errors_avx512(input, previous, t))) {
            return i;
        }
        previous = input;
        i += 64;
    }
    // The bytes after the last whole block, zeros after them: a masked load reads none
    // past the end.
    const __mmask64 rest = size == whole ? 0 : ~__mmask64{0} >> (64 - (size - whole));
    const __m512i last = _mm512_maskz_loadu_epi8(rest, p + whole);
    return any64(block_errors_avx512(last, previous, t)) ? whole : kNoFault;
}

VELMORS_AVX512_WARNINGS_ON

}  // namespace velmors::utf8_x86

#endif
