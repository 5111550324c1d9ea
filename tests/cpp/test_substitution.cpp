// The inverse substitution in place: the default engine and the vector tiles against the
// tables read one byte at a time.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/row_set.hpp"
#include "cipher/substitution.hpp"
#include "platform/cpu_features.hpp"

#if defined(__x86_64__)
#include "cipher/substitution_x86.hpp"
#endif

namespace velmors {
namespace {

// Pseudo-random bytes (the top bits of a linear congruential generator): both halves of
// every table are reached, in no pattern the rows share.
std::vector<std::uint8_t> mixed_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 23);
    }
    return bytes;
}

std::vector<std::uint8_t> reversed_byte_by_byte(const RowSet& rows, const std::vector<std::uint8_t>& text,
                                                std::size_t row) {
    std::vector<std::uint8_t> out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = rows.rows[(row + i) % kRowCount].inverse[text[i]];
    return out;
}

// Lengths around the vector engine's tiles (6400 and 3200 bytes) and the decoder's chunks.
constexpr std::size_t kLengths[] = {0,     1,     99,    100,   3199,  3200,  3201,  6399,
                                    6400,  6401,  9599,  9600,  12799, 12800, 19200, 22399};

TEST(ReverseSubstitution, MatchesTheTablesAtEveryStartRow) {
    const auto rows = build_row_set(77, 13);
    for (const std::size_t length : kLengths) {
        const auto text = mixed_bytes(length);
        for (std::size_t row = 0; row < kRowCount; ++row) {
            auto data = text;
            const std::size_t next = reverse_substitution(*rows, data.data(), data.size(), row);
            ASSERT_EQ(data, reversed_byte_by_byte(*rows, text, row)) << length << " bytes from row " << row;
            EXPECT_EQ(next, (row + length) % kRowCount);
        }
    }
}

#if defined(__x86_64__)
// The tiles directly, whatever the default engine is: whole tiles done, the rest untouched.
TEST(ReverseSubstitution, TilesMatchTheTablesAndLeaveTheRest) {
    if (!cpu_features().avx512_bytes) GTEST_SKIP() << "no AVX-512 VBMI";
    const auto rows = build_row_set(5, 128);
    for (const std::size_t length : kLengths) {
        const auto text = mixed_bytes(length);
        for (const std::size_t row : {0u, 1u, 36u, 63u, 64u, 99u}) {
            auto data = text;
            const std::size_t done = substitution_x86::reverse_tiles_avx512(*rows, data.data(), data.size(), row);
            const std::size_t big = length / substitution_x86::kTileBytes * substitution_x86::kTileBytes;
            const bool small = length - big >= substitution_x86::kSmallTileBytes;
            ASSERT_EQ(done, big + (small ? substitution_x86::kSmallTileBytes : 0));
            const auto expected = reversed_byte_by_byte(*rows, text, row);
            ASSERT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(done), expected.begin()))
                << length << " bytes from row " << row;
            EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(done), data.end(),
                                   text.begin() + static_cast<std::ptrdiff_t>(done)));
        }
    }
}
#endif

}  // namespace
}  // namespace velmors
