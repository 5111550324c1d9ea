// The AVX2 engine of UTF-8 validation: 32 bytes at a time.
#include "cipher/utf8_x86.hpp"

#if defined(__x86_64__)

namespace velmors::utf8_x86 {
namespace {

// Unaligned load: the engine reads 32-byte blocks at any offset of the input.
VELMORS_TARGET_AVX2 inline __m256i load32(const std::uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VELMORS_TARGET_AVX2 inline bool any32(__m256i v) noexcept { return _mm256_testz_si256(v, v) == 0; }

// vpshufb looks up within each 128-bit lane, so each 16-entry nibble table is copied into both
// lanes.
VELMORS_TARGET_AVX2 inline __m256i both_lanes(const NibbleTable& table) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

struct Avx2Tables {
    __m256i first_high, first_low, second_high, ends_inside;
};

// ends_inside is the full 32-byte kEndsInsideSequence, whose limits sit on bytes 29 to 31, the
// last three of a block.
VELMORS_TARGET_AVX2 inline Avx2Tables avx2_tables() noexcept {
    return {both_lanes(kPairTables.first_high), both_lanes(kPairTables.first_low),
            both_lanes(kPairTables.second_high), load32(kEndsInsideSequence.data())};
}

// As block_errors_ssse3, for 32 bytes. Byte shuffles and alignr work within each
// 128-bit lane, so the lookups need the tables in both lanes, and the bytes before
// each lane come from a vector holding the previous block's upper lane and this
// block's lower lane.
VELMORS_TARGET_AVX2 inline __m256i block_errors_avx2(__m256i input, __m256i previous,
                                              const Avx2Tables& t) noexcept {
    // Selector 0x21 puts the previous block's upper lane low and this block's lower lane high, so
    // each lane of prev1..prev3 gets the one, two or three bytes just before it.
    const __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i first_high =
        _mm256_shuffle_epi8(t.first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i first_low = _mm256_shuffle_epi8(t.first_low, _mm256_and_si256(prev1, nibble));
    const __m256i second_high =
        _mm256_shuffle_epi8(t.second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i broken =
        _mm256_and_si256(_mm256_and_si256(first_high, first_low), second_high);
    const __m256i third_or_fourth =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(0x60)),
                                         _mm256_subs_epu8(prev3, _mm256_set1_epi8(0x70))),
                         _mm256_set1_epi8(-128));
    // The XOR cancels the kTwoConts bit where a third or fourth byte is due, and raises that bit
    // where such a byte is due but is not a continuation byte.
    return _mm256_xor_si256(broken, third_or_fourth);
}

}  // namespace

VELMORS_TARGET_AVX2 std::size_t first_faulty_block_avx2(const std::uint8_t* p, std::size_t size) noexcept {
    const Avx2Tables t = avx2_tables();
    // For example, size 70 gives whole 64 and a 6-byte tail.
    const std::size_t whole = size - size % 32;
    __m256i previous = _mm256_setzero_si256();
    std::size_t i = 0;
    while (i < whole) {
        const __m256i input = load32(p + i);
        if (_mm256_movemask_epi8(input) == 0) {
            if (any32(_mm256_subs_epu8(previous, t.ends_inside))) {
                return i;
            }
            do {
                i += 32;
            } while (i < whole && _mm256_movemask_epi8(load32(p + i)) == 0);
            // The block just before i is ASCII, so it leaves no sequence open for the next check.
            previous = load32(p + i - 32);
            continue;
        }
        if (any32(block_errors_avx2(input, previous, t))) {
            return i;
        }
        previous = input;
        i += 32;
    }
    // The tail check runs even when rest is 0: the zero padding then exposes a sequence cut off at
    // the end, and the fault is reported at offset whole.
    const std::size_t rest = size - whole;
    const __m128i low = rest >= 16 ? load16(p + whole) : load_partial16(p + whole, rest);
    const __m128i high = rest > 16 ? load_partial16(p + whole + 16, rest - 16) : _mm_setzero_si128();
    const __m256i last = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return any32(block_errors_avx2(last, previous, t)) ? whole : kNoFault;
}

}  // namespace velmors::utf8_x86

#endif
