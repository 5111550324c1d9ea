// The SSSE3 engine of UTF-8 validation: 16 bytes at a time.
#include "cipher/utf8_x86.hpp"

#if defined(__x86_64__)

namespace velmors::utf8_x86 {
namespace {

VELMORS_TARGET_SSSE3 inline bool any16(__m128i v) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}

struct Ssse3Tables {
    __m128i first_high, first_low, second_high, ends_inside;
};

VELMORS_TARGET_SSSE3 inline Ssse3Tables ssse3_tables() noexcept {
    return {load16(kPairTables.first_high.data()), load16(kPairTables.first_low.data()),
            load16(kPairTables.second_high.data()), load16(kEndsInsideSequence.data() + 16)};
}

// Nonzero bytes where `input` breaks a rule, given the 16 bytes before it.
VELMORS_TARGET_SSSE3 inline __m128i block_errors_ssse3(__m128i input, __m128i previous,
                                                const Ssse3Tables& t) noexcept {
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i first_high =
        _mm_shuffle_epi8(t.first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
    const __m128i first_low = _mm_shuffle_epi8(t.first_low, _mm_and_si128(prev1, nibble));
    const __m128i second_high =
        _mm_shuffle_epi8(t.second_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble));
    const __m128i broken = _mm_and_si128(_mm_and_si128(first_high, first_low), second_high);
    // Top bit set where the byte two back is E0 or above, or the byte three back is
    // F0 or above: saturating subtraction moves those thresholds to 0x80.
    const __m128i third_or_fourth =
        _mm_and_si128(_mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(0x60)),
                                   _mm_subs_epu8(prev3, _mm_set1_epi8(0x70))),
                      _mm_set1_epi8(-128));
    return _mm_xor_si128(broken, third_or_fourth);
}

}  // namespace

VELMORS_TARGET_SSSE3 std::size_t first_faulty_block_ssse3(const std::uint8_t* p,
                                                   std::size_t size) noexcept {
    const Ssse3Tables t = ssse3_tables();
    const std::size_t whole = size - size % 16;
    __m128i previous = _mm_setzero_si128();
    std::size_t i = 0;
    while (i < whole) {
        const __m128i input = load16(p + i);
        if (_mm_movemask_epi8(input) == 0) {
            // ASCII breaks no rule by itself; it is only wrong where a sequence left
            // open by the previous block should have continued.
            if (any16(_mm_subs_epu8(previous, t.ends_inside))) {
                return i;
            }
            do {
                i += 16;
            } while (i < whole && _mm_movemask_epi8(load16(p + i)) == 0);
            previous = load16(p + i - 16);
            continue;
        }
        if (any16(block_errors_ssse3(input, previous, t))) {
            return i;
        }
        previous = input;
        i += 16;
    }
    const __m128i last = load_partial16(p + whole, size - whole);
    return any16(block_errors_ssse3(last, previous, t)) ? whole : kNoFault;
}

}  // namespace velmors::utf8_x86

#endif
