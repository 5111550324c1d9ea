// Bounded draws, the index chooser and the row set built from them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/bytes.hpp"
#include "support/engines.hpp"
#include "cipher/bounded_draw.hpp"
#include "cipher/index_chooser.hpp"
#include "cipher/row_set.hpp"
#include "cipher/table_rng.hpp"
#include "error/check.hpp"
#include "hmac/sha256.hpp"

namespace velmors {
namespace {

// Hands out a fixed list of words and counts how many were taken.
struct ScriptedWords {
    std::vector<std::uint32_t> words;
    std::size_t taken = 0;
    std::uint32_t next_word() { return words.at(taken++); }
};

struct DrawCase {
    std::uint32_t bound;
    std::vector<std::uint32_t> words;
    std::uint32_t expected;
    std::size_t words_taken;
};

TEST(DrawBelow, UsesASecondWordOnlyNearTheTopAndCarriesFromIt) {
    const DrawCase cases[] = {
        {100, {0}, 0, 1},
        {100, {0xFFFFFFFF}, 99, 1},  // low half exactly 2^32 - 100: still one word
        // 0xfd70a3d7 * 100 has high half 98 and low half 2^32 - 4, so the second word
        // carries exactly when its own high half is 4 or more.
        {100, {0xfd70a3d7, 0}, 98, 2},
        {100, {0xfd70a3d7, 171798691}, 98, 2},  // high half 3
        {100, {0xfd70a3d7, 171798692}, 99, 2},  // high half 4
        {100, {0xfd70a3d7, 0xFFFFFFFF}, 99, 2},
        {1, {0xFFFFFFFF}, 0, 1},
        {0xFFFFFFFF, {0xFFFFFFFF}, 0xFFFFFFFE, 1},  // low half 1 is not above 2^32 - bound = 1
    };
    for (const auto& c : cases) {
        ScriptedWords words{c.words};
        EXPECT_EQ(draw_below(words, c.bound), c.expected) << "bound " << c.bound << " word " << c.words[0];
        EXPECT_EQ(words.taken, c.words_taken);
    }
}

TEST(DrawBelow, EmptyRangeIsAnInternalFailure) {
    ScriptedWords words{{1}};
    EXPECT_THROW(draw_below(words, 0), InternalFailure);
    EXPECT_EQ(words.taken, 0u);
}

TEST(ChunkBound, IsTheLongestRunOfFactorsThatFits) {
    EXPECT_EQ(chunk_bound(2).bound, 479001600u);  // 2 * 3 * ... * 12
    EXPECT_EQ(chunk_bound(2).count, 11);
    EXPECT_EQ(chunk_bound(256).bound, 256u * 257u * 258u);
    EXPECT_EQ(chunk_bound(256).count, 3);
    EXPECT_EQ(chunk_bound(65535).bound, 65535u * 65536u);
    EXPECT_EQ(chunk_bound(65536).count, 1);
}

TEST(IndexChooser, HandsOutMixedRadixDigitsOfEachDraw) {
    // The first index is 0 without a draw; the draw made at radix 2 serves radices 2..12
    // as the digits of the drawn value, least significant first.
    const std::uint32_t digits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // one per radix 2..12
    std::uint64_t value = 0;
    for (int k = 10; k >= 0; --k) value = value * static_cast<std::uint64_t>(k + 2) + digits[k];
    ASSERT_LT(value, 479001600u);
    // A word w gives value when floor(w * bound / 2^32) == value; take the smallest such w.
    const auto word = static_cast<std::uint32_t>(((value << 32) + 479001600 - 1) / 479001600);
    ScriptedWords words{{word, 0}};
    IndexChooser chooser;
    EXPECT_EQ(chooser.next_index(words), 0u);
    EXPECT_EQ(words.taken, 0u);
    for (std::uint32_t digit : digits) EXPECT_EQ(chooser.next_index(words), digit);
    EXPECT_EQ(words.taken, 1u);
    EXPECT_EQ(chooser.next_index(words), 0u);  // radix 13 starts a new chunk
    EXPECT_EQ(words.taken, 2u);
}

TEST(IndexChooser, A256EntryShuffleMakes58Draws) {
    ScriptedWords words{std::vector<std::uint32_t>(300, 0)};  // word 0 never needs a second word
    IndexChooser chooser;
    for (std::uint32_t j = 0; j < 256; ++j) EXPECT_LE(chooser.next_index(words), j);
    EXPECT_EQ(words.taken, 58u);
}

TEST(IndexChooser, IndicesStayInRangeForExtremeWords) {
    for (std::uint32_t fill : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        ScriptedWords words{std::vector<std::uint32_t>(600, fill)};
        IndexChooser chooser;
        for (std::uint32_t j = 0; j < 256; ++j) ASSERT_LE(chooser.next_index(words), j);
    }
}

bool is_permutation(const std::array<std::uint8_t, 256>& table) {
    std::array<bool, 256> seen{};
    for (auto v : table) seen[v] = true;
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

TEST(RowSet, EveryRowIsAPermutationWithItsInverse) {
    for (unsigned step : {1u, 7u, 128u, 200u, 255u}) {
        const auto set = build_row_set(0xfeedfacecafebeefULL, static_cast<std::uint8_t>(step));
        for (const auto& row : set->rows) {
            ASSERT_TRUE(is_permutation(row.forward));
            ASSERT_TRUE(is_permutation(row.inverse));
            for (unsigned b = 0; b < 256; ++b) {
                ASSERT_EQ(row.inverse[row.forward[b]], b);
                ASSERT_EQ(row.forward[row.inverse[b]], b);
            }
        }
    }
}

TEST(RowSet, StepZeroIsTheIdentityAndStep128IsAnInvolution) {
    for (std::uint64_t key : {std::uint64_t{0}, std::uint64_t{99}, ~std::uint64_t{0}}) {
        const auto zero = build_row_set(key, 0);
        const auto half = build_row_set(key, 128);
        for (std::size_t r = 0; r < kRowCount; ++r) {
            for (unsigned b = 0; b < 256; ++b) {
                ASSERT_EQ(zero->rows[r].forward[b], b);
                ASSERT_EQ(zero->rows[r].inverse[b], b);
            }
            ASSERT_EQ(half->rows[r].forward, half->rows[r].inverse);
        }
    }
}

TEST(RowSet, ShufflesDoNotDependOnStep) {
    // With step 1, forward[x] is the successor of x in the shuffled cycle; step s must
    // then be exactly s successor steps, and the rows must still differ from each other.
    const std::uint64_t key = 31337;
    const auto one = build_row_set(key, 1);
    for (unsigned step = 0; step < 256; step += 37) {
        const auto set = build_row_set(key, static_cast<std::uint8_t>(step));
        for (std::size_t r = 0; r < kRowCount; ++r) {
            for (unsigned x = 0; x < 256; ++x) {
                std::uint8_t y = static_cast<std::uint8_t>(x);
                for (unsigned s = 0; s < step; ++s) y = one->rows[r].forward[y];
                ASSERT_EQ(set->rows[r].forward[x], y) << "step " << step << " row " << r;
            }
        }
    }
    EXPECT_NE(one->rows[0].forward, one->rows[1].forward);
}

TEST(RowSet, CyclesFollowTheGcdOfStepAnd256) {
    const auto cycle_lengths = [](const std::array<std::uint8_t, 256>& table) {
        std::array<bool, 256> seen{};
        std::vector<unsigned> lengths;
        for (unsigned start = 0; start < 256; ++start) {
            unsigned length = 0;
            for (unsigned x = start; !seen[x]; x = table[x]) {
                seen[x] = true;
                ++length;
            }
            if (length) lengths.push_back(length);
        }
        return lengths;
    };
    for (unsigned step : {1u, 2u, 3u, 12u, 64u, 96u, 255u}) {
        const auto set = build_row_set(4242, static_cast<std::uint8_t>(step));
        const unsigned g = std::gcd(step, 256u);
        for (const auto& row : set->rows) {
            const auto lengths = cycle_lengths(row.forward);
            ASSERT_EQ(lengths.size(), g) << "step " << step;
            for (unsigned length : lengths) ASSERT_EQ(length, 256u / g);
        }
    }
}

using testing::engine_name;
constexpr auto& kEngines = testing::kRowSetEngines;

TEST(RowSet, GoldenFingerprints) {
    // SHA-256 of the 51200 bytes, from an independent model of the generation.
    struct Case {
        std::uint64_t key;
        std::uint8_t step;
        const char* sha256;
    };
    const Case cases[] = {
        {0, 0, "747ffb66d9569fce70d8e9910230ed6cca8d52100286d9e86aa03ebdbb4f69d1"},
        {0, 7, "1f34290a17ff3c50108f26dc2aaba6d6d8054e8ef884605101f3a963d67efd24"},
        {1, 1, "ffd3f3e239e2e37dc925539f77008e32e122f7211aa80673cfa878947b8fef2c"},
        {18446744073709551615ULL, 255, "6aa9788275abb944ace93e2aa4255041a07ace5aa15dec95edb9b32dae979a81"},
        {12345678901234567890ULL, 128, "1d267e14d4543a795aa309bdbf75770dda7d42d5c10cc01a822b4a8542fc38eb"},
    };
    for (const auto& c : cases) {
        const auto set = build_row_set(c.key, c.step);
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(set.get()), sizeof(RowSet));
        EXPECT_EQ(testing::hex(sha256(bytes)), c.sha256) << "key " << c.key << " step " << int{c.step};
        for (RowSetEngine engine : kEngines) {
            if (!engine_available(engine)) continue;
            const auto built = build_row_set(engine, c.key, c.step);
            const auto engine_bytes = std::span(reinterpret_cast<const std::uint8_t*>(built.get()), sizeof(RowSet));
            EXPECT_EQ(testing::hex(sha256(engine_bytes)), c.sha256)
                << engine_name(engine) << " key " << c.key << " step " << int{c.step};
        }
    }
}

// The row set spelled out from its parts: one TableRng for all rows, a fresh
// IndexChooser and inside-out shuffle per row, and the tables read off the shuffled
// cycle step places either way.
RowSet reference_row_set(std::uint64_t key, std::uint8_t step) {
    RowSet set{};
    TableRng generator(key);
    for (SubstitutionRow& row : set.rows) {
        std::array<std::uint8_t, 256> perm{};
        IndexChooser chooser;
        for (std::uint32_t j = 0; j < 256; ++j) {
            const std::uint32_t i = chooser.next_index(generator);
            perm[j] = static_cast<std::uint8_t>(j);
            std::swap(perm[j], perm[i]);
        }
        std::array<std::uint8_t, 256> place{};
        for (std::size_t k = 0; k < 256; ++k) place[perm[k]] = static_cast<std::uint8_t>(k);
        for (std::size_t x = 0; x < 256; ++x) {
            row.forward[x] = perm[(place[x] + step) % 256];
            row.inverse[x] = perm[(place[x] + 256 - step) % 256];
        }
    }
    return set;
}

void expect_engines_match_reference(std::uint64_t key, std::uint8_t step) {
    const RowSet expected = reference_row_set(key, step);
    for (RowSetEngine engine : kEngines) {
        if (!engine_available(engine)) continue;
        const auto built = build_row_set(engine, key, step);
        for (std::size_t r = 0; r < kRowCount; ++r) {
            ASSERT_EQ(built->rows[r].forward, expected.rows[r].forward)
                << engine_name(engine) << " key " << key << " step " << int{step} << " row " << r;
            ASSERT_EQ(built->rows[r].inverse, expected.rows[r].inverse)
                << engine_name(engine) << " key " << key << " step " << int{step} << " row " << r;
        }
    }
}

TEST(RowSet, EveryEngineMatchesTheConstructionFromItsParts) {
    // The vector engines follow the word position of a row's draws within a range
    // around its expected value and redo the rows that leave it (about one in 190).
    // Keys 3, 9, 31337 and 2^63 have such rows (2^63 one above the range and one
    // below); the other keys here have none, and the 64 consecutive keys below have
    // 32 between them. The last group of rows is a partial one (100 = 12 * 8 + 4).
    for (std::uint64_t key : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{9}, std::uint64_t{31337},
                              std::uint64_t{0x8000000000000000}, std::uint64_t{0xfeedfacecafebeef}, ~std::uint64_t{0}}) {
        for (std::uint8_t step : std::array<std::uint8_t, 6>{0, 1, 7, 128, 200, 255}) {
            expect_engines_match_reference(key, step);
        }
    }
    for (std::uint64_t key = 1000; key < 1064; ++key) {
        expect_engines_match_reference(key, static_cast<std::uint8_t>(key * 37));
    }
}

TEST(RowSet, SameKeyAndStepGiveTheSameBytes) {
    const auto a = build_row_set(5, 9);
    const auto b = build_row_set(5, 9);
    const auto c = build_row_set(6, 9);
    EXPECT_EQ(0, std::memcmp(a.get(), b.get(), sizeof(RowSet)));
    EXPECT_NE(0, std::memcmp(a.get(), c.get(), sizeof(RowSet)));
}

TEST(RowSet, EverySetStartsOnACacheLine) {
    // Sets built between allocations of other sizes, so that their blocks start at
    // various offsets; each is kept until the end, and freed with the rest.
    std::vector<RowSetOwner> sets;
    std::vector<std::vector<char>> others;
    for (std::size_t i = 0; i < 12; ++i) {
        others.emplace_back(1 + 24 * i);
        sets.push_back(build_row_set(i, 7));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sets.back().get()) % 64, 0u) << i;
    }
    EXPECT_EQ(0, std::memcmp(sets[3].get(), build_row_set(3, 7).get(), sizeof(RowSet)));
}

}  // namespace
}  // namespace velmors
