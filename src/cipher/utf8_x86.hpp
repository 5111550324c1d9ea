// The block engines of UTF-8 validation (utf8_ssse3.cpp, utf8_avx2.cpp) and what they
// share: the rule tables and the loading of a block's last bytes. Each engine finds the
// first block in which a fault shows; the portable scan then locates it exactly.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/target_x86.hpp"

namespace velmors::utf8_x86 {

inline constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);

// Block checks after Keiser and Lemire ("Validating UTF-8 In Less Than One
// Instruction Per Byte", 2021). Every way a byte can be wrong given the byte before
// it is named by one bit; three 16-entry tables, indexed by the high and low nibble
// of the byte before and the high nibble of the byte itself, give for each nibble
// value the bits of the rules whose range holds it, and ANDing the three lookups
// leaves exactly the bits of the rules the byte pair breaks. A rule's byte ranges
// must therefore be nibble ranges, and rules sharing a bit may differ in one nibble
// only.
inline constexpr std::uint8_t kTooShort = 1 << 0;
inline constexpr std::uint8_t kTooLong = 1 << 1;
inline constexpr std::uint8_t kOverlong3 = 1 << 2;
inline constexpr std::uint8_t kTooLarge = 1 << 3;
inline constexpr std::uint8_t kSurrogate = 1 << 4;
inline constexpr std::uint8_t kOverlong2 = 1 << 5;
inline constexpr std::uint8_t kOverlong4 = 1 << 6;  // shared with F5..FF 80..8F, see below
inline constexpr std::uint8_t kTwoConts = 1 << 7;

// A continuation byte after a continuation byte is right exactly when it is the third
// or fourth byte of a sequence, which the pair tables cannot see; that is decided
// from the bytes two and three back instead, and flipped into kTwoConts. It has to
// be the top bit to match the mask that check produces.
static_assert(kTwoConts == 0x80);

// Each rule: its bit, then inclusive ranges of the earlier byte's high nibble, its
// low nibble, and the later byte's high nibble.
struct PairRule {
    std::uint8_t bit;
    std::uint8_t first_high_min, first_high_max;
    std::uint8_t first_low_min, first_low_max;
    std::uint8_t second_high_min, second_high_max;
};

inline constexpr PairRule kPairRules[] = {
    {kTooShort, 0xC, 0xF, 0x0, 0xF, 0x0, 0x7},   // a lead byte, then ASCII
    {kTooShort, 0xC, 0xF, 0x0, 0xF, 0xC, 0xF},   // a lead byte, then another lead
    {kTooLong, 0x0, 0x7, 0x0, 0xF, 0x8, 0xB},    // ASCII, then a continuation byte
    {kTwoConts, 0x8, 0xB, 0x0, 0xF, 0x8, 0xB},   // two continuation bytes
    {kOverlong2, 0xC, 0xC, 0x0, 0x1, 0x8, 0xB},  // C0 or C1 leading
    {kOverlong3, 0xE, 0xE, 0x0, 0x0, 0x8, 0x9},  // E0 80..9F
    {kSurrogate, 0xE, 0xE, 0xD, 0xD, 0xA, 0xB},  // ED A0..BF
    {kOverlong4, 0xF, 0xF, 0x0, 0x0, 0x8, 0x8},  // F0 80..8F
    {kOverlong4, 0xF, 0xF, 0x5, 0xF, 0x8, 0x8},  // F5..FF 80..8F, above U+10FFFF
    {kTooLarge, 0xF, 0xF, 0x4, 0xF, 0x9, 0xB},   // F4..FF 90..BF, above U+10FFFF
};

using NibbleTable = std::array<std::uint8_t, 16>;

struct PairTables {
    NibbleTable first_high, first_low, second_high;
};

inline constexpr PairTables kPairTables = [] {
    PairTables t{};
    for (const PairRule& r : kPairRules) {
        for (std::size_t n = r.first_high_min; n <= r.first_high_max; ++n) t.first_high[n] |= r.bit;
        for (std::size_t n = r.first_low_min; n <= r.first_low_max; ++n) t.first_low[n] |= r.bit;
        for (std::size_t n = r.second_high_min; n <= r.second_high_max; ++n) t.second_high[n] |= r.bit;
    }
    return t;
}();

// Subtracted with unsigned saturation from the last bytes of a block, this leaves
// something nonzero exactly when the block ends inside a sequence: a lead byte last,
// a three- or four-byte lead second to last, or a four-byte lead third to last.
inline constexpr auto kEndsInsideSequence = [] {
    std::array<std::uint8_t, 32> limits{};
    limits.fill(0xFF);
    limits[29] = 0xEF;
    limits[30] = 0xDF;
    limits[31] = 0xBF;
    return limits;
}();

// The first n < 16 bytes at p followed by zeros, as two little-endian words: the
// bytes are read with a few overlapping loads that stay inside the n bytes, rather
// than copied into a zeroed buffer, whose vector reload would stall waiting for the
// narrower stores of the copy.
struct PartialBlock {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

inline std::uint64_t load_u64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load_u32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline PartialBlock load_partial(const std::uint8_t* p, std::size_t n) noexcept {
    PartialBlock b;
    if (n >= 8) {
        // The last eight bytes, shifted down past the ones the first load has.
        b.low = load_u64(p);
        if (n > 8) b.high = load_u64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        b.low = load_u32(p) | ((load_u32(p + n - 4) >> (8 * (8 - n))) << 32);
    } else if (n > 0) {
        // p[n / 2] is the middle byte for n = 3 and repeats a neighbour otherwise.
        b.low = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
                std::uint64_t{p[n - 1]} << (8 * (n - 1));
    }
    return b;
}

VELMORS_TARGET_SSSE3 inline __m128i load_partial16(const std::uint8_t* p, std::size_t n) noexcept {
    const PartialBlock b = load_partial(p, n);
    return _mm_set_epi64x(static_cast<long long>(b.high), static_cast<long long>(b.low));
}

VELMORS_TARGET_SSSE3 inline __m128i load16(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Offset of the first 16-, 32- or 64-byte block in which a fault shows, or kNoFault. The
// bytes after the last whole block are checked padded with zeros: zeros are ASCII, so
// a sequence cut off by the end of the data shows as a fault there.
std::size_t first_faulty_block_ssse3(const std::uint8_t* p, std::size_t size) noexcept;
std::size_t first_faulty_block_avx2(const std::uint8_t* p, std::size_t size) noexcept;
// And of the first 64-byte block, with AVX-512 (BW among the features it needs).
std::size_t first_faulty_block_avx512(const std::uint8_t* p, std::size_t size) noexcept;

}  // namespace velmors::utf8_x86

#endif
