// HMAC-SHA-256 against RFC 4231 and Python's hmac module, the row tag's key layout, and
// the tag comparison.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hmac/constant_time.hpp"
#include "hmac/hmac.hpp"
#include "hmac/sha256.hpp"
#include "hmac/tag.hpp"
#include "support/bytes.hpp"
#include "support/engines.hpp"

namespace velmors {
namespace {

using testing::byte_vector;
using testing::hex;
using testing::pattern;

std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t n) {
    return std::vector<std::uint8_t>(n, byte);
}


class HmacEngineTest : public ::testing::TestWithParam<Sha256Engine> {
protected:
    void SetUp() override {
        if (!engine_available(GetParam())) GTEST_SKIP() << "CPU lacks " << testing::engine_name(GetParam());
    }

    Tag mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) const {
        HmacSha256 hmac(key, GetParam());
        hmac.update(data);
        return hmac.finish();
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, HmacEngineTest,
                         ::testing::ValuesIn(testing::kSha256Engines),
                         testing::EngineParamName());

struct Rfc4231Case {
    int number;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string_view tag;  // hex; case 5 publishes only the first 128 bits
};

std::vector<Rfc4231Case> rfc4231_cases() {
    std::vector<std::uint8_t> counting_key;
    for (std::uint8_t b = 0x01; b <= 0x19; ++b) counting_key.push_back(b);
    // RFC 4231 section 4, test cases 1-7, HMAC-SHA-256 results.
    return {
        {1, repeated(0x0b, 20), byte_vector("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, byte_vector("Jefe"), byte_vector("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, counting_key, repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {5, repeated(0x0c, 20), byte_vector("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {6, repeated(0xaa, 131), byte_vector("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, repeated(0xaa, 131),
         byte_vector("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
}

TEST_P(HmacEngineTest, Rfc4231) {
    for (const Rfc4231Case& c : rfc4231_cases()) {
        EXPECT_EQ(hex(mac(c.key, c.data)).substr(0, c.tag.size()), c.tag)
            << "RFC 4231 test case " << c.number;
    }
}

TEST_P(HmacEngineTest, EveryKeyLengthUpTo130MatchesPython) {
    // Keys shorter than, equal to and longer than the 64-byte block. Produced with
    // python3.13:
    //   pattern = lambda n: bytes((i * 131 + 7) % 256 for i in range(n))
    //   hashlib.sha256(b"".join(hmac.new(pattern(k)[::-1], pattern(100), 'sha256').digest()
    //                           for k in range(131))).hexdigest()
    const std::vector<std::uint8_t> message = pattern(100);
    Sha256 all_tags(GetParam());
    for (std::size_t length = 0; length <= 130; ++length) {
        const std::vector<std::uint8_t> forward = pattern(length);
        const std::vector<std::uint8_t> key(forward.rbegin(), forward.rend());
        all_tags.update(mac(key, message));
    }
    EXPECT_EQ(hex(all_tags.finish()),
              "760b5fc263842aca1984c831d7f6c7805946b3456a06fe63dc65175837ec2732");
}

TEST_P(HmacEngineTest, SplitUpdatesAndReuseGiveTheSameTag) {
    const Rfc4231Case c = rfc4231_cases()[6];  // data longer than a block
    const std::span<const std::uint8_t> data(c.data);
    HmacSha256 hmac(c.key, GetParam());
    for (std::size_t cut = 0; cut <= data.size(); cut += 7) {
        hmac.update(data.first(cut));
        hmac.update(data.subspan(cut));
        // finish leaves the key in place for the next message.
        ASSERT_EQ(hex(hmac.finish()), c.tag) << "cut at " << cut;
    }
}

TEST(Hmac, DefaultEngineAndTextUpdate) {
    // RFC 4231 test case 2.
    HmacSha256 hmac(byte_vector("Jefe"));
    hmac.update(std::string_view("what do ya "));
    hmac.update(std::string_view("want for nothing?"));
    EXPECT_EQ(hex(hmac.finish()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(ComputeTag, MatchesPython) {
    // Each expected value from python3.13:
    //   hmac.new(key.to_bytes(8,'big') + offset.to_bytes(8,'big'), body, 'sha256').hexdigest()
    struct Case {
        std::uint64_t key;
        std::uint64_t offset;
        std::string body;
        std::string_view tag;
    };
    const Case cases[] = {
        {0, 0, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {0x0123456789abcdefULL, 0xffffffffffffffffULL, "hello",
         "c445a19a6e111be70f336187818d132fe4d7a1c43586da6371de73e2774976e7"},
        {0xffffffffffffffffULL, 0, "row 17: x=3",
         "43ab727f422be5d5c53672ca828f59cc3a2a204d14a13fbf90984c7ef05903de"},
        // body = "naïve café – ünïcode".encode() (UTF-8)
        {42, 1000,
         "na\xc3\xaf" "ve caf\xc3\xa9 \xe2\x80\x93 \xc3\xbc" "n\xc3\xaf" "code",
         "2072358478a1799422aaa7717b6bfcff1ecbd01d3434f2575b96efeb81d2bd64"},
        // body = b"x" * 200, more than three blocks
        {7, 0x8000000000000000ULL, std::string(200, 'x'),
         "e5da6b5b61e48bec06826a820721e41a598ce65bb69f485662fe00509adceb27"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(compute_tag(c.key, c.offset, c.body)), c.tag)
            << "key " << c.key << " offset " << c.offset;
    }
}

TEST(ComputeTag, KeyAndOffsetAreNotInterchangeable) {
    EXPECT_NE(compute_tag(1, 2, "body"), compute_tag(2, 1, "body"));
}

Tag sample_tag() {
    Tag tag{};
    for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(37 * i + 11);
    return tag;
}

TEST(TagsEqual, EqualTags) {
    EXPECT_TRUE(tags_equal(sample_tag(), sample_tag()));
    EXPECT_TRUE(tags_equal(Tag{}, Tag{}));
}

TEST(TagsEqual, AnyFlippedBitAnywhereIsNoticed) {
    // Every position, first and last included, with every single-bit and the all-bits
    // difference: a check that skipped a byte or lost the high bit of a difference fails.
    const Tag expected = sample_tag();
    for (std::size_t position = 0; position < expected.size(); ++position) {
        for (const unsigned flip : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u, 0x80u, 0xffu}) {
            Tag actual = expected;
            actual[position] = static_cast<std::uint8_t>(actual[position] ^ flip);
            EXPECT_FALSE(tags_equal(expected, actual)) << "position " << position;
            EXPECT_FALSE(tags_equal(actual, expected)) << "position " << position;
        }
    }
}

TEST(TagsEqual, DifferencesThatCancelInASumAreNoticed) {
    // +1 in one byte and -1 in the next: a comparison that added up differences would
    // see zero.
    const Tag expected = sample_tag();
    Tag actual = expected;
    actual[0] = static_cast<std::uint8_t>(actual[0] + 1);
    actual[1] = static_cast<std::uint8_t>(actual[1] - 1);
    EXPECT_FALSE(tags_equal(expected, actual));
}

TEST(TagsEqual, EveryByteDifferent) {
    Tag inverted = sample_tag();
    for (auto& byte : inverted) byte = static_cast<std::uint8_t>(~byte);
    EXPECT_FALSE(tags_equal(sample_tag(), inverted));
}

}  // namespace
}  // namespace velmors
