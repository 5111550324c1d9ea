// SHA-256 against published digests and Python's hashlib, through both engines, fed in
// every way the incremental interface allows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hmac/sha256.hpp"
#include "support/bytes.hpp"
#include "support/engines.hpp"

namespace velmors {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::pattern;


class Sha256EngineTest : public ::testing::TestWithParam<Sha256Engine> {
protected:
    void SetUp() override {
        if (!engine_available(GetParam())) GTEST_SKIP() << "CPU lacks " << testing::engine_name(GetParam());
    }

    Sha256Digest digest(std::span<const std::uint8_t> data) const {
        Sha256 hasher(GetParam());
        hasher.update(data);
        return hasher.finish();
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, Sha256EngineTest,
                         ::testing::ValuesIn(testing::kSha256Engines),
                         testing::EngineParamName());

TEST_P(Sha256EngineTest, PublishedVectors) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    };
    // FIPS 180-4 / NIST CSRC examples (one block, two blocks, the 896-bit message), and
    // the well-known digest of the empty string.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
         "rlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(digest(bytes_of(c.message))), c.digest) << "message: " << c.message;
    }
}

TEST_P(Sha256EngineTest, OneMillionA) {
    // FIPS 180-4 / NIST CSRC example: one million repetitions of 'a'.
    const std::string_view expected =
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    const std::string message(1'000'000, 'a');
    EXPECT_EQ(hex(digest(bytes_of(message))), expected);

    // The same, arriving in uneven pieces.
    Sha256 hasher(GetParam());
    std::size_t done = 0;
    for (std::size_t piece = 1; done < message.size(); piece = piece % 997 + 1) {
        const std::size_t n = std::min(piece, message.size() - done);
        hasher.update(std::string_view(message).substr(done, n));
        done += n;
    }
    EXPECT_EQ(hex(hasher.finish()), expected);
}

TEST_P(Sha256EngineTest, LengthsAroundThePaddingBoundaries) {
    // From python3.13 with
    //   pattern = lambda n: bytes((i * 131 + 7) % 256 for i in range(n))
    //   hashlib.sha256(pattern(n)).hexdigest()
    // 55 is the longest message whose padding fits one block; 56..63 spill into a second.
    struct Case {
        std::size_t length;
        std::string_view digest;
    };
    const Case cases[] = {
        {55, "16ed9c4697ca11d5f6fb25ea7900252dd4cb97215d7f6d0b2bb3e2a86ac0ec72"},
        {56, "939ada93b2fe1e9c596d767bb408567c83e253667f0b25e5be8e16f35f2cbac9"},
        {63, "6073f83b09ae82016cdbe24c18996c48f0eaa08ca675d0f6b90b807fc29e0149"},
        {64, "b337ba9b0c69c391364e985fdcb23a889887e59800832c92fbfa22b8a3c40304"},
        {65, "9d6a3fb113b586b4ab97bc11c993a27bd9b7bbcb756e0646083dc47a679600e6"},
        {119, "9773fbac8194c3d789af101b49b6a26073076895ef6e0f658432849dd477a43f"},
        {120, "070a538f085dd94821d4dc197c5c8b791051891d4fa2a1bf25d3c275236676f7"},
        {128, "485a94e53eba9717a5d8b7b4489cad92a752f1c5722e7dfd29dd164b7c438d11"},
        {300, "cf2eb35169ce035ca6dfb9c3a303d1495473b02fd17c5635008f1e659b733d8f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(digest(pattern(c.length))), c.digest) << "length " << c.length;
    }
}

TEST_P(Sha256EngineTest, EveryLengthUpTo300MatchesHashlib) {
    // The digest of the 301 digests of pattern(0) .. pattern(300) laid end to end:
    //   hashlib.sha256(b"".join(hashlib.sha256(pattern(n)).digest()
    //                           for n in range(301))).hexdigest()
    // (python3.13, pattern as above).
    const std::vector<std::uint8_t> message = pattern(300);
    Sha256 all_digests(GetParam());
    for (std::size_t n = 0; n <= message.size(); ++n) {
        all_digests.update(digest(std::span(message).first(n)));
    }
    EXPECT_EQ(hex(all_digests.finish()),
              "7722024365d27836079cbf29de35d060b9383d7c713083199661392f983216d4");
}

TEST_P(Sha256EngineTest, EveryTwoCutSplitMatchesOneShot) {
    // Three pieces split at every pair of cuts covers a partial buffer being topped up,
    // completed exactly, and overflowed into whole blocks.
    const std::vector<std::uint8_t> message = pattern(200);
    const std::span<const std::uint8_t> all(message);
    const Sha256Digest expected = digest(all);
    for (std::size_t first = 0; first <= all.size(); ++first) {
        for (std::size_t second = first; second <= all.size(); ++second) {
            Sha256 hasher(GetParam());
            hasher.update(all.subspan(0, first));
            hasher.update(all.subspan(first, second - first));
            hasher.update(all.subspan(second));
            ASSERT_EQ(hasher.finish(), expected) << "cuts at " << first << " and " << second;
        }
    }
}

TEST_P(Sha256EngineTest, EveryChunkSizeMatchesOneShot) {
    const std::vector<std::uint8_t> message = pattern(1000);
    const std::span<const std::uint8_t> all(message);
    const Sha256Digest expected = digest(all);
    for (std::size_t chunk = 1; chunk <= 130; ++chunk) {
        Sha256 hasher(GetParam());
        for (std::size_t at = 0; at < all.size(); at += chunk) {
            hasher.update(all.subspan(at, std::min(chunk, all.size() - at)));
        }
        EXPECT_EQ(hasher.finish(), expected) << "chunk size " << chunk;
    }
}

TEST_P(Sha256EngineTest, UnalignedInput) {
    // Whole blocks are read straight from the caller's memory, at whatever alignment.
    const std::vector<std::uint8_t> message = pattern(300);
    const Sha256Digest expected = digest(message);
    std::vector<std::uint8_t> shifted(message.size() + 16);
    for (std::size_t offset = 1; offset < 16; ++offset) {
        std::copy(message.begin(), message.end(), shifted.begin() + static_cast<long>(offset));
        EXPECT_EQ(digest(std::span(shifted).subspan(offset, message.size())), expected)
            << "offset " << offset;
    }
}

TEST_P(Sha256EngineTest, FinishStartsANewMessage) {
    Sha256 hasher(GetParam());
    hasher.update(std::string_view("some earlier message that spans more than one block, "
                                   "so both the buffer and the state are in use"));
    (void)hasher.finish();
    hasher.update(std::string_view("abc"));
    // FIPS 180-4 / NIST CSRC example "abc".
    EXPECT_EQ(hex(hasher.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(hasher.finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256Engines, AgreeOnArbitraryStatesAndBlockCounts) {
    // Differential check of every accelerated compression function against the portable
    // one away from the initial state: pseudo-random chaining values and data, 0 to 9
    // blocks per call.
    bool compared = false;
    for (const Sha256Engine engine : testing::kSha256Engines) {
        if (engine == Sha256Engine::Portable || !engine_available(engine)) continue;
        compared = true;
        std::uint64_t x = 0x9e3779b97f4a7c15ULL;  // xorshift64 generator
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        for (int trial = 0; trial < 200; ++trial) {
            Sha256State state;
            for (auto& word : state) word = static_cast<std::uint32_t>(next() >> 32);
            const std::size_t nblocks = static_cast<std::size_t>(trial % 10);
            std::vector<std::uint8_t> blocks(nblocks * kSha256BlockSize);
            for (auto& byte : blocks) byte = static_cast<std::uint8_t>(next() >> 56);

            Sha256State portable = state;
            Sha256State accelerated = state;
            sha256_compress(Sha256Engine::Portable, portable, blocks.data(), nblocks);
            sha256_compress(engine, accelerated, blocks.data(), nblocks);
            ASSERT_EQ(portable, accelerated) << testing::engine_name(engine) << " trial " << trial;
            if (nblocks > 0) {
                ASSERT_NE(portable, state);
            }
        }
    }
    if (!compared) GTEST_SKIP() << "no accelerated SHA-256 engine on this CPU";
}

TEST(Sha256, OneShotFunctions) {
    // FIPS 180-4 / NIST CSRC example "abc", as text and as bytes.
    const std::string_view expected =
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(hex(sha256(std::string_view("abc"))), expected);
    const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
    EXPECT_EQ(hex(sha256(bytes)), expected);
}

}  // namespace
}  // namespace velmors
