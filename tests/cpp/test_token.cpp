// Tokens end to end in the core: the golden token, decryption's order of checks, and the
// start-row generator.
#include <array>
#include <barrier>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cipher/base64.hpp"
#include "cipher/hashed_body.hpp"
#include "cipher/row_set.hpp"
#include "cipher/thread_rng.hpp"
#include "cipher/tag_text.hpp"
#include "cipher/token.hpp"
#include "error/check.hpp"
#include "hmac/tag.hpp"
#include "support/bytes.hpp"
#include "support/tokens.hpp"

namespace velmors {
namespace {

using testing::bytes_of;
using testing::forge;

std::string token_at(const RowSet& rows, std::uint64_t key, std::string_view text, std::uint32_t row) {
    const MacKeys keys(key);
    std::string token(token_length(text.size(), row), '\0');
    write_token(rows, keys, bytes_of(text), row, token.data());
    return token;
}

// The token of `text` made one step at a time: substitution through the forward tables,
// Base64 of the result and an HMAC on the portable SHA-256 engine.
std::string token_step_by_step(const RowSet& rows, std::uint64_t key, std::string_view text, std::uint32_t row) {
    std::vector<std::uint8_t> substituted(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        substituted[i] = rows.rows[(row + i) % kRowCount].forward[static_cast<std::uint8_t>(text[i])];
    }
    std::string body(padded_encoded_size(text.size()), '\0');
    encode_padded(substituted, body.data());
    const auto mac_key_bytes = mac_key(key, row);
    HmacSha256 mac(mac_key_bytes, Sha256Engine::Portable);
    mac.update(body);
    std::string tag(kTagTextLength, '\0');
    write_tag_text(mac.finish(), tag.data());
    return std::to_string(row) + "." + body + "." + tag;
}

TEST(Token, GoldenToken) {
    // From an independent model of the scheme: key 42, step 7, "hello", start row 3.
    const auto rows = build_row_set(42, 7);
    const std::string token = token_at(*rows, 42, "hello", 3);
    EXPECT_EQ(token, "3.ubXRlM8=.ozyoyAbX7c2I1jtbK104giwrrFcAhNmBxlkpAen74ME");
    const auto plain = decrypt(*rows, MacKeys(42), token);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "hello");
}

TEST(Token, RoundTripsAcrossPieceAndRowBoundaries) {
    const auto rows = build_row_set(9, 200);
    for (std::size_t size : {0u, 1u, 2u, 3u, 99u, 100u, 101u, 3071u, 3072u, 3073u, 6400u, 9217u, 19200u, 19201u, 38500u}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        for (std::uint32_t row : {0u, 9u, 10u, 99u}) {
            const std::string token = token_at(*rows, 9, text, row);
            ASSERT_EQ(token.size(), token_length(size, row));
            const auto plain = decrypt(*rows, MacKeys(9), token);
            ASSERT_TRUE(plain) << size << " at row " << row;
            EXPECT_EQ(*plain, text);
        }
    }
}

TEST(Token, EveryLengthMatchesTheTokenBuiltStepByStep) {
    // Tokens whose text ends at every position within a 48-byte piece and a 64-symbol
    // block, after zero to three whole pieces, against the same token made one step at a
    // time.
    const auto rows = build_row_set(5, 3);
    for (std::size_t size = 0; size <= 200; ++size) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(0x20 + (i * 7) % 95);
        for (std::uint32_t row : {0u, 9u, 61u, 99u}) {
            const std::string token = token_at(*rows, 5, text, row);
            ASSERT_EQ(token, token_step_by_step(*rows, 5, text, row)) << size << " at row " << row;
            EXPECT_EQ(*decrypt(*rows, MacKeys(5), token), text) << size << " at row " << row;
        }
    }
}

TEST(Token, LongTextsMatchTheTokenBuiltStepByStep) {
    // Either side of the length from which the writer substitutes through its own packed
    // copy of the forward tables, with every byte value in the text, so that every row's
    // whole table is read.
    const auto rows = build_row_set(77, 12);
    for (std::size_t size : {kPackedTablesFrom - 1, kPackedTablesFrom, kPackedTablesFrom + 47}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 4099);
        for (std::uint32_t row : {0u, 61u, 99u}) {
            EXPECT_EQ(token_at(*rows, 77, text, row), token_step_by_step(*rows, 77, text, row))
                << size << " at row " << row;
        }
    }
}

TEST(Token, BodiesOfEveryLengthAreVerifiedBeforeTheyAreDecoded) {
    // Body texts ending at every position within a hash block: a right tag is accepted
    // whatever the body (which then decodes, or fails as Base64 or as UTF-8), a tag
    // changed in one symbol never is.
    const auto rows = build_row_set(42, 7);
    for (std::size_t size = 0; size <= 130; ++size) {
        const std::string body(size, 'Q');
        const std::string token = forge(42, "8", 8, body);
        const auto result = decrypt(*rows, MacKeys(42), token);
        if (size % 4 != 0) {
            ASSERT_FALSE(result) << size;
            EXPECT_EQ(result.error(), VelmorError::Base64Invalid) << size;
        } else if (!result) {
            EXPECT_EQ(result.error(), VelmorError::Utf8Invalid) << size;
        }
        std::string changed = token;
        changed[changed.size() - 2] = changed[changed.size() - 2] == 'A' ? 'B' : 'A';
        const auto refused = decrypt(*rows, MacKeys(42), changed);
        ASSERT_FALSE(refused) << size;
        EXPECT_EQ(refused.error(), VelmorError::DataModified) << size;
    }
}

TEST(Token, TheOrderOfChecksDecidesTheKind) {
    const auto rows = build_row_set(42, 7);
    const std::string genuine = token_at(*rows, 42, "hello", 3);
    const std::string rest = genuine.substr(genuine.find('.'));
    struct Case {
        std::string token;
        VelmorError expected;
    };
    const Case cases[] = {
        {"", VelmorError::InvalidToken},
        {"3.abc", VelmorError::InvalidToken},
        {"-3" + rest, VelmorError::InvalidToken},
        {"18446744073709551616" + rest, VelmorError::InvalidToken},
        {"x.!.!", VelmorError::InvalidToken},          // offset before tag
        {"3.!.!", VelmorError::DataModified},          // tag before body
        {"4" + rest, VelmorError::DataModified},
        {genuine + ".", VelmorError::DataModified},
        {forge(42, "3", 3, "abc"), VelmorError::Base64Invalid},
        {forge(42, "3", 3, "ab=c"), VelmorError::Base64Invalid},
        {forge(42, "100", 100, "AAAA"), VelmorError::InvalidToken},  // a row that does not exist
        {forge(42, "18446744073709551615", ~std::uint64_t{0}, "AAAA"), VelmorError::InvalidToken},
        {forge(42, "100", 100, "ab=c"), VelmorError::Base64Invalid},  // the body is decoded first
        // A full stop in the body makes it the second one: the tag text is then everything
        // after it, too long for any tag, even when the last 43 characters are the right
        // tag of the whole text between the first full stop and the last.
        {forge(42, "3", 3, "ab.cd"), VelmorError::DataModified},
        {forge(42, "3", 3, "AAAA.AAA"), VelmorError::DataModified},
        {forge(42, "3", 3, "."), VelmorError::DataModified},
        {forge(42, "100", 100, "AA.A"), VelmorError::DataModified},
    };
    for (const auto& c : cases) {
        const auto result = decrypt(*rows, MacKeys(42), c.token);
        ASSERT_FALSE(result) << c.token;
        EXPECT_EQ(result.error(), c.expected) << c.token;
    }
    EXPECT_EQ(*decrypt(*rows, MacKeys(42), "+0003" + rest), "hello");
    // Offset texts long enough that their full stop lies beyond the first few characters.
    for (std::size_t zeros : {22u, 23u, 24u, 40u}) {
        EXPECT_EQ(*decrypt(*rows, MacKeys(42), std::string(zeros, '0') + "3" + rest), "hello") << zeros;
    }
    EXPECT_EQ(decrypt(*rows, MacKeys(42), std::string(40, '0')).error(), VelmorError::InvalidToken);
    EXPECT_EQ(*decrypt(*rows, MacKeys(42), forge(42, "12345", 12345, "")), "");
}

TEST(Token, LongBodiesAreCheckedAcrossEveryChunk) {
    // Bodies longer than the decoder's chunk: a bad symbol anywhere is a Base64 error,
    // wherever it falls relative to the chunk boundaries.
    const auto rows = build_row_set(42, 7);
    const std::string text(40000, 'x');
    const std::string genuine = token_at(*rows, 42, text, 0);
    const std::string body = genuine.substr(2, genuine.rfind('.') - 2);
    ASSERT_EQ(body.size(), 53336u);  // two chunks of 25600 symbols and a short one
    ASSERT_EQ(*decrypt(*rows, MacKeys(42), forge(42, "0", 0, body)), text);
    for (std::size_t at : {0u, 1u, 25598u, 25599u, 25600u, 25601u, 51199u, 51200u, 51201u, 53331u}) {
        for (char bad : {'=', '+', '\0', '.'}) {
            std::string changed = body;
            changed[at] = bad;
            const auto result = decrypt(*rows, MacKeys(42), forge(42, "0", 0, changed));
            ASSERT_FALSE(result) << "at " << at;
            // A full stop is no symbol either, but it cuts the token short of its tag.
            const VelmorError expected = bad == '.' ? VelmorError::DataModified : VelmorError::Base64Invalid;
            EXPECT_EQ(result.error(), expected) << "at " << at << " " << bad;
        }
    }
}

TEST(Token, BodiesThatDoNotDecodeToUtf8) {
    const auto rows = build_row_set(42, 7);
    // Substituted bytes chosen so that the inverse tables of rows 5 and 6 give C3 then FF.
    std::array<std::uint8_t, 2> body{rows->rows[5].forward[0xC3], rows->rows[6].forward[0xFF]};
    std::string body_text(padded_encoded_size(body.size()), '\0');
    encode_padded(body, body_text.data());
    const auto result = decrypt(*rows, MacKeys(42), forge(42, "5", 5, body_text));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), VelmorError::Utf8Invalid);
}

// An entropy source that counts its calls and can be told to fail.
struct TestEntropy {
    static inline int calls = 0;
    static inline bool failing = false;
    static bool read(std::span<std::uint8_t> out) noexcept {
        ++calls;
        if (failing) return false;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(calls + i);
        return true;
    }
};

TEST(ThreadRng, KeysOnFirstUseAndAfresh1024BlocksLater) {
    TestEntropy::calls = 0;
    TestEntropy::failing = false;
    ThreadRng generator(&TestEntropy::read);
    EXPECT_EQ(TestEntropy::calls, 0);
    generator.next_word();
    EXPECT_EQ(TestEntropy::calls, 1);
    for (std::uint64_t i = 1; i < ThreadRng::kRekeyBlocks * 16; ++i) generator.next_word();
    EXPECT_EQ(TestEntropy::calls, 1);
    generator.next_word();
    EXPECT_EQ(TestEntropy::calls, 2);
}

TEST(ThreadRng, TheFirstWordsAreChacha12OfTheKey) {
    TestEntropy::calls = 0;
    TestEntropy::failing = false;
    ThreadRng generator(&TestEntropy::read);
    const std::uint32_t first = generator.next_word();
    ChachaKey key{};
    for (std::size_t i = 0; i < 8; ++i) {
        key[i] = static_cast<std::uint32_t>(1 + 4 * i) | static_cast<std::uint32_t>(2 + 4 * i) << 8 |
                 static_cast<std::uint32_t>(3 + 4 * i) << 16 | static_cast<std::uint32_t>(4 + 4 * i) << 24;
    }
    std::array<std::uint32_t, 16> block{};
    chacha_block(key, 0, 0, kChacha12DoubleRounds, block);
    EXPECT_EQ(first, block[0]);
}

TEST(ThreadRng, AFailedReadLeavesTheGeneratorAsItWas) {
    TestEntropy::calls = 0;
    TestEntropy::failing = true;
    ThreadRng generator(&TestEntropy::read);
    EXPECT_THROW(generator.draw_start_row(), InternalFailure);
    TestEntropy::failing = false;
    const std::uint32_t row = generator.draw_start_row();
    EXPECT_LT(row, 100u);

    // Failing at a rekey: the words before it are not lost.
    ThreadRng twin(&TestEntropy::read);
    TestEntropy::calls = 0;
    for (std::uint64_t i = 0; i < ThreadRng::kRekeyBlocks * 16; ++i) twin.next_word();
    TestEntropy::failing = true;
    EXPECT_THROW(twin.next_word(), InternalFailure);
    EXPECT_THROW(twin.draw_start_row(), InternalFailure);
    TestEntropy::failing = false;
    EXPECT_LT(twin.draw_start_row(), 100u);
    EXPECT_EQ(TestEntropy::calls, 4);
}

TEST(ThreadRng, EachThreadHasItsOwnGenerator) {
    // Eight threads alive at once each draw through their own generator object, which
    // stays the same across their draws, and each is keyed on its own: their sequences
    // of 64 rows differ (two independent ones agree with probability 100^-64).
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kDraws = 64;
    std::array<const ThreadRng*, kThreads> generators{};
    std::array<std::vector<std::uint32_t>, kThreads> rows;
    std::barrier all_alive(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            generators[t] = &this_thread_generator();
            for (std::size_t i = 0; i < kDraws; ++i) rows[t].push_back(draw_thread_start_row());
            EXPECT_EQ(&this_thread_generator(), generators[t]);
            all_alive.arrive_and_wait();  // no thread ends, and frees its generator, early
        });
    }
    for (auto& thread : threads) thread.join();
    const ThreadRng* main_generator = &this_thread_generator();
    for (std::size_t a = 0; a < kThreads; ++a) {
        EXPECT_NE(generators[a], main_generator);
        for (std::size_t b = a + 1; b < kThreads; ++b) {
            EXPECT_NE(generators[a], generators[b]) << "threads " << a << " and " << b;
            EXPECT_NE(rows[a], rows[b]) << "threads " << a << " and " << b;
        }
    }
}

TEST(ThreadRng, AForkedChildKeysItsGeneratorAfresh) {
    // The child starts with a copy of this thread's generator, keyed and with words
    // buffered; it must not draw what the parent draws next.
    constexpr std::size_t kDraws = 64;
    draw_thread_start_row();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::array<std::uint32_t, kDraws> rows{};
        for (auto& row : rows) row = draw_thread_start_row();
        const bool sent = ::write(pipe_ends[1], rows.data(), sizeof rows) == static_cast<ssize_t>(sizeof rows);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::array<std::uint32_t, kDraws> child_rows{};
    ASSERT_EQ(::read(pipe_ends[0], child_rows.data(), sizeof child_rows), static_cast<ssize_t>(sizeof child_rows));
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::array<std::uint32_t, kDraws> parent_rows{};
    for (auto& row : parent_rows) row = draw_thread_start_row();
    EXPECT_NE(child_rows, parent_rows);
}

TEST(ThreadRng, OperatingSystemRandomnessFillsEveryByte) {
    std::array<std::uint8_t, 4096> buffer{};
    ASSERT_TRUE(read_os_random(buffer));
    int zeros = 0;
    for (auto b : buffer) zeros += b == 0;
    EXPECT_LT(zeros, 64);  // about 16 expected
}

}  // namespace
}  // namespace velmors
