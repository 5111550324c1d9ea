// The ChaCha block function against published keystreams, and the table generator's
// word stream.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/chacha.hpp"
#include "cipher/table_rng.hpp"
#include "support/engines.hpp"

namespace velmors {
namespace {

// Packs 32 bytes into eight key words, least significant byte first: bytes 00 01 02 03 become word
// 0x03020100. RFC 8439 reads its keys in this order.
ChachaKey key_from_bytes(const std::array<std::uint8_t, 32>& bytes) {
    ChachaKey key{};
    for (std::size_t i = 0; i < 8; ++i) {
        // Each byte is widened to uint32_t before shifting. Without that, it would promote to int,
        // and a byte of 0x80 or more shifted by 24 would reach the sign bit.
        key[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                 std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    }
    return key;
}

// Byte i is first + i, wrapping modulo 256. counting_bytes(0) gives 00..1f, and
// counting_bytes(0x20) gives 20..3f.
std::array<std::uint8_t, 32> counting_bytes(std::uint8_t first) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Writes each word's bytes lowest first, as two lowercase hex digits per byte, so 0x0a0b0c0d
// prints as "0d0c0b0a". This is the byte order in which the expected keystreams are written.
std::string hex_of_words(const std::uint32_t* words, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b) {
            const auto byte = static_cast<std::uint8_t>(words[i] >> (8 * b));
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
    }
    return hex;
}

// Runs one block at the given counter and nonce and returns its 16 words as 128 hex digits. The
// batched and streaming tests below use this single-block result as their reference.
std::string block_hex(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                      int double_rounds) {
    std::array<std::uint32_t, 16> block{};
    chacha_block(key, counter, nonce, double_rounds, block);
    return hex_of_words(block.data(), block.size());
}

TEST(Chacha, PublishedBlocks) {
    // RFC 8439 section 2.3.2: key 00..1f, nonce 000000090000004a00000000, counter 1.
    // In the 64-bit layout, word 13 holds the nonce's first word (0x09000000) and
    // word 14 its second (0x4a000000).
    EXPECT_EQ(block_hex(key_from_bytes(counting_bytes(0)), 0x0900000000000001ULL, 0x4a000000ULL,
                        kChacha20DoubleRounds),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    // RFC 8439 appendix A.1 test vector 1 (all-zero key, nonce and counter), 20 rounds.
    EXPECT_EQ(block_hex(ChachaKey{}, 0, 0, kChacha20DoubleRounds),
              "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
              "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
    // ChaCha test-vector draft (Strombergson), TC1: all-zero key and IV, 12 rounds.
    EXPECT_EQ(block_hex(ChachaKey{}, 0, 0, kChacha12DoubleRounds),
              "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
              "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
}

TEST(Chacha, FourBlocksMatchTheCryptographyPackage) {
    // Keystream of key 20..3f with a 16-byte all-zero nonce (counter 0, nonce 0), made with
    //   python3.13 -c "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms;
    //   print(Cipher(algorithms.ChaCha20(bytes(range(0x20, 0x40)), bytes(16)),
    //   mode=None).encryptor().update(bytes(512)).hex())"
    const std::string expected =
        "94450e59ff72a79e82288f8544ec3c222f0f41dcb9f80ca308349c2443867ee97119e86ea7c49250b4323939"
        "570ffdf65677fd29f6f1e7fddff9979edcb7527580635fdc1388d71d9a28f9e1e5894e1dc669bbce2d4fbad9"
        "c5b0c32941b5b316ce6c97d97f11ecc3c3a947ae3025a2314192bbe9a3d2e628514a5bdfd9d2a04155e88191"
        "91b81cf537dc5a16a2eeb1d49708fcff821703484429a4f4b79c5cc6c960517c99337eda12d8fea0672a0b08"
        "f794a66e1c2452cc7081a50ef7b649cec978ba58814cc59943b9b06898dce62a657710bdc1251210849b5b96"
        "dd43b979c892b54774d6307c5997a6ba1a0782258725b39627df1dd4883e0abbeae68b432af089aeaf090cd1"
        "873cd973b6a79afe71a04e909bdcc9aef5096424b0cf00f5b8c00972e869877bb9a24b6d634fe6dd3bf9ada8"
        "c01fbabec5eaafeceb3f1a2f43dc1bb556a89a1f0f01068d8c3bfafe2ec8ace790055393c325dbadaf14e537"
        "3610fa3eb71c47a87326da8f4617c3676b9878129e628ada4311a7c52a35e4ab9e8a67946e3a5951e95a0910"
        "bb6275fdda08d06ef8c229be7a32b2329b936b8f51f8a194e66780277636330a810c6bfe58192081ac628987"
        "2cc9703a6f29c85709dcbf2f2c66375e4cd2801264979c156292f9c4490804c9bafc7fb552cc789af6eb9268"
        "72aa5904d0301b335bd3f2ca3189e16e41421a174ce7934dd6b62f6f";
    // Key bytes 20..3f give key words 0x23222120 through 0x3f3e3d3c.
    const ChachaKey key = key_from_bytes(counting_bytes(0x20));
    std::array<std::uint32_t, 128> stream{};
    chacha_four_blocks(key, 0, kChacha20DoubleRounds, std::span<std::uint32_t, 64>(stream.data(), 64));
    // The second batch starts at counter 4, so the two calls fill blocks 0 through 7. That is 128
    // words, or 512 bytes, the length the Python command encrypts.
    chacha_four_blocks(key, 4, kChacha20DoubleRounds,
                       std::span<std::uint32_t, 64>(stream.data() + 64, 64));
    EXPECT_EQ(hex_of_words(stream.data(), stream.size()), expected);
}

TEST(Chacha, FourBlocksEqualSingleBlocksAcrossTheCounterCarry) {
    const ChachaKey key = key_from_bytes(counting_bytes(7));
    for (int double_rounds : {kChacha20DoubleRounds, kChacha12DoubleRounds}) {
        const std::uint64_t counter = 0xFFFFFFFEULL;  // lanes 2 and 3 carry into word 13
        std::array<std::uint32_t, 64> four{};
        chacha_four_blocks(key, counter, double_rounds, four);
        // Lane i is words 16i to 16i+15. It must equal a single block at counter + i with nonce 0.
        // With the start at 0xFFFFFFFE, the lanes cover 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000 and
        // 0x100000001.
        for (std::uint64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(hex_of_words(four.data() + 16 * i, 16), block_hex(key, counter + i, 0, double_rounds));
        }
    }
}

TEST(Chacha, EveryEngineGivesTheKeystreamBlockByBlock) {
    // Lengths that end inside a batch of every engine's width, from counters where the low word
    // carries into the high one inside a batch, and where the 64-bit counter wraps.
    const ChachaKey key = key_from_bytes(counting_bytes(0x55));
    // 0xFFFFFFF5 is 11 below 2^32, so runs of 16 or more blocks cross into the high counter word.
    // ~0 - 20 is 21 below 2^64, so runs of 40 blocks wrap through counter 0. The expected counter
    // + b wraps the same way in unsigned arithmetic.
    const std::uint64_t counters[] = {0, 0xFFFFFFF5ULL, ~std::uint64_t{0} - 20};
    // Lengths count blocks, so each run asks for 16 * blocks words.
    const std::size_t lengths[] = {1, 3, 4, 7, 8, 15, 16, 17, 40};
    for (ChachaEngine engine : testing::kChachaEngines) {
        // An engine this processor cannot run is skipped rather than reported as a failure.
        if (!engine_available(engine)) continue;
        for (int double_rounds : {kChacha20DoubleRounds, kChacha12DoubleRounds}) {
            for (std::uint64_t counter : counters) {
                for (std::size_t blocks : lengths) {
                    std::vector<std::uint32_t> stream(16 * blocks);
                    chacha_keystream(engine, key, counter, double_rounds, stream);
                    for (std::size_t b = 0; b < blocks; ++b) {
                        // ASSERT_EQ stops at the first wrong block, which keeps one broken engine
                        // from filling the log. The message reports the round count as twice the
                        // double rounds.
                        ASSERT_EQ(hex_of_words(stream.data() + 16 * b, 16), block_hex(key, counter + b, 0, double_rounds))
                            << testing::engine_name(engine) << " rounds " << 2 * double_rounds << " counter "
                            << counter << " block " << b << " of " << blocks;
                    }
                }
            }
        }
    }
}

// The engine-less overload must match the Portable engine. Both run 45 blocks from counter 3, and
// 45 is not a multiple of 4, 8 or 16.
TEST(Chacha, DefaultEngineGivesTheSameKeystream) {
    const ChachaKey key = key_from_bytes(counting_bytes(9));
    std::vector<std::uint32_t> fast(16 * 45), narrow(16 * 45);
    chacha_keystream(key, 3, kChacha20DoubleRounds, fast);
    chacha_keystream(ChachaEngine::Portable, key, 3, kChacha20DoubleRounds, narrow);
    EXPECT_EQ(fast, narrow);
}

// expand_seed turns one 64-bit value into the eight words of a ChaCha key. Here the eight words
// for seed 0 are pinned to the reference generator described below.
TEST(SeedExpansion, MatchesPcg32XshRr) {
    // Reference values from a straightforward PCG32 (XSH-RR, multiplier 0x5851f42d4c957f2d,
    // increment 0xa17654e46fbe17f3, state = key, advance before output) in Python.
    EXPECT_EQ(expand_seed(0), (ChachaKey{0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06,
                                         0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7}));
}

// A TableRng built from a 64-bit key must hand out the 20-round keystream under expand_seed(key),
// with nonce 0, counting up from block 0. Words come one at a time, in order, with no gap or
// repeat where a refill happens.
TEST(TableRng, StreamIsTheKeystreamInOrderAcrossRefills) {
    const std::uint64_t key = 0x0123456789abcdefULL;
    const ChachaKey chacha_key = expand_seed(key);
    TableRng generator(key);
    // No words are counted before the first draw.
    EXPECT_EQ(generator.words_used(), 0u);
    for (std::uint64_t block = 0; block < 9; ++block) {  // crosses two refills
        std::array<std::uint32_t, 16> expected{};
        chacha_block(chacha_key, block, 0, kChacha20DoubleRounds, expected);
        // Every word of each expected block must come out in index order before the next block's
        // words begin.
        for (std::uint32_t word : expected) {
            ASSERT_EQ(generator.next_word(), word) << "block " << block;
        }
    }
    // Nine blocks of 16 words each, so exactly 144 words have been drawn.
    EXPECT_EQ(generator.words_used(), 9u * 16u);
}

}  // namespace
}  // namespace velmors
