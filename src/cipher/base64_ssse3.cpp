// The SSSE3 engine of the URL-safe Base64 codec: whole groups sixteen symbols at a time.
#include "cipher/base64.hpp"

#if defined(__x86_64__)

#include <array>

#include "cipher/base64_x86.hpp"

namespace velmors::base64_x86 {
namespace {

// Which bytes are symbols, by nibbles: a byte is rejected when the class bit of its
// high nibble is set in the mask of its low nibble. High nibbles with the same set of
// valid low nibbles share a class.
struct NibbleTables {
    std::array<std::uint8_t, 16> high{};
    std::array<std::uint8_t, 16> low{};
};

constexpr NibbleTables make_nibble_tables() {
    std::array<bool, 256> valid{};
    for (int v = 0; v < 64; ++v) valid[static_cast<unsigned char>(kBase64Alphabet[v])] = true;
    std::array<std::uint16_t, 8> class_masks{};
    int classes = 0;
    NibbleTables tables;
    for (int high = 0; high < 16; ++high) {
        std::uint16_t valid_low = 0;
        for (int low = 0; low < 16; ++low) {
            if (valid[static_cast<std::size_t>(high * 16 + low)]) valid_low = static_cast<std::uint16_t>(valid_low | 1u << low);
        }
        int c = 0;
        while (c < classes && class_masks[static_cast<std::size_t>(c)] != valid_low) ++c;
        if (c == classes) {
            if (classes == 8) throw "more than eight nibble classes";
            class_masks[static_cast<std::size_t>(classes++)] = valid_low;
        }
        tables.high[static_cast<std::size_t>(high)] = static_cast<std::uint8_t>(1u << c);
        for (int low = 0; low < 16; ++low) {
            if ((valid_low >> low & 1) == 0) {
                tables.low[static_cast<std::size_t>(low)] = static_cast<std::uint8_t>(tables.low[static_cast<std::size_t>(low)] | 1u << c);
            }
        }
    }
    return tables;
}

constexpr NibbleTables kNibbles = make_nibble_tables();

VELMORS_TARGET_SSSE3 inline __m128i load_table(const std::array<std::uint8_t, 16>& table) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
}

}  // namespace

VELMORS_TARGET_SSSE3 char* encode_groups_ssse3(const std::uint8_t*& p, std::size_t& left, char* out) noexcept {
    while (left >= 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_lanes(in));
        p += 12;
        left -= 12;
        out += 16;
    }
    return out;
}

// Rejections are collected in one register and tested once at the end.
VELMORS_TARGET_SSSE3 bool decode_groups_ssse3(const char*& p, std::size_t& groups, std::uint8_t*& out) noexcept {
    const __m128i high_table = load_table(kNibbles.high);
    const __m128i low_table = load_table(kNibbles.low);
    // Symbol to value by high nibble: "-" +17, digits +4, A-Z -65, a-z -71; "_" -32.
    const __m128i offsets = _mm_setr_epi8(0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    __m128i rejected = _mm_setzero_si128();
    while (groups >= 6) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(chars, 4), nibble);
        const __m128i low = _mm_and_si128(chars, nibble);
        rejected = _mm_or_si128(rejected, _mm_and_si128(_mm_shuffle_epi8(high_table, high),
                                                        _mm_shuffle_epi8(low_table, low)));
        const __m128i underscore = _mm_cmpeq_epi8(chars, _mm_set1_epi8('_'));
        const __m128i offset = _mm_or_si128(_mm_andnot_si128(underscore, _mm_shuffle_epi8(offsets, high)),
                                            _mm_and_si128(underscore, _mm_set1_epi8(-32)));
        const __m128i values = _mm_add_epi8(chars, offset);
        // Pack each lane's four 6-bit values a b c d into the 24 bits abcd, then pick
        // the three bytes of each lane in big-endian order.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes =
            _mm_shuffle_epi8(lanes, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        p += 16;
        out += 12;
        groups -= 4;
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(rejected, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace velmors::base64_x86

#endif
