#include "cipher/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu_features.hpp"
#include "support/bytes.hpp"
#include "support/engines.hpp"

namespace velmors {
namespace {

using namespace std::string_view_literals;
using testing::bytes_of;
using testing::hex;
using testing::unhex;

using testing::engine_name;
constexpr auto& kEngines = testing::kUtf8Engines;

constexpr long kValid = -1;

// A result as (index, length) with index kValid for well-formed input; length 0
// means incomplete at the end of data.
struct Outcome {
    long index;
    int length;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{" << o.index << ", " << o.length << "}";
}


Outcome outcome(const std::optional<Utf8Fault>& fault) {
    return fault ? Outcome{static_cast<long>(fault->index), fault->length} : Outcome{kValid, 0};
}


// One engine's answer, after checking that its is_valid_utf8 says the same.
Outcome run(Utf8Engine engine, std::span<const std::uint8_t> bytes) {
    const Outcome got = outcome(find_utf8_fault(engine, bytes));
    EXPECT_EQ(is_valid_utf8(engine, bytes), got.index == kValid)
        << engine_name(engine) << " " << hex(bytes);
    return got;
}

// The answer of the default entry points, after checking that every engine this CPU
// can run gives the same one.
Outcome scan(std::span<const std::uint8_t> bytes) {
    const Outcome got = outcome(find_utf8_fault(bytes));
    EXPECT_EQ(is_valid_utf8(bytes), got.index == kValid) << hex(bytes);
    for (Utf8Engine engine : kEngines) {
        if (engine_available(engine)) {
            EXPECT_EQ(run(engine, bytes), got) << engine_name(engine) << " " << hex(bytes);
        }
    }
    return got;
}

Outcome scan(std::string_view s) { return scan(bytes_of(s)); }


// Table 3-7 of the Unicode Standard, row by row: the allowed range of each byte.
struct Row {
    int length;
    std::uint8_t low[4];
    std::uint8_t high[4];
};
constexpr Row kWellFormed[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// A plain reading of the table, one byte at a time, as a reference.
Outcome reference(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const Row* row = nullptr;
        for (const Row& r : kWellFormed) {
            if (b[i] >= r.low[0] && b[i] <= r.high[0]) {
                row = &r;
            }
        }
        if (row == nullptr) {
            return {static_cast<long>(i), 1};
        }
        for (int k = 1; k < row->length; ++k) {
            const std::size_t at = i + static_cast<std::size_t>(k);
            if (at >= b.size()) {
                return {static_cast<long>(i), 0};
            }
            if (b[at] < row->low[k] || b[at] > row->high[k]) {
                return {static_cast<long>(i), k};
            }
        }
        i += static_cast<std::size_t>(row->length);
    }
    return {kValid, 0};
}

TEST(Utf8, Messages) {
    struct Case {
        std::string_view bytes, message;
    };
    const Case cases[] = {
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"abc\xe2\x82", "incomplete utf-8 byte sequence from index 3"},
        {"\xf0\x9f\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xe2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 2"},
    };
    for (const auto& c : cases) {
        const auto fault = find_utf8_fault(bytes_of(c.bytes));
        ASSERT_TRUE(fault.has_value()) << hex(c.bytes);
        EXPECT_EQ(utf8_fault_message(*fault), c.message) << hex(c.bytes);
    }
    EXPECT_EQ(utf8_fault_message({12345678901234, 0}),
              "incomplete utf-8 byte sequence from index 12345678901234");
    EXPECT_EQ(utf8_fault_message({4294967296, 3}),
              "invalid utf-8 sequence of 3 bytes from index 4294967296");
}

TEST(Utf8, TableBoundaries) {
    struct Case {
        std::string_view bytes;
        Outcome want;
    };
    const Case cases[] = {
        {""sv, {kValid, 0}},
        {"a\0b"sv, {kValid, 0}},
        {"\x7f", {kValid, 0}},
        // C2..DF 80..BF; C0, C1 (overlong) and lone followers never start one.
        {"\xc2\x80", {kValid, 0}},
        {"\xdf\xbf", {kValid, 0}},
        {"\xc0\x80", {0, 1}},
        {"\xc1\xbf", {0, 1}},
        {"\x80", {0, 1}},
        {"\xbf", {0, 1}},
        {"\xc2\x7f", {0, 1}},
        {"\xc2\xc0", {0, 1}},
        {"\xc2", {0, 0}},
        // E0 A0..BF: 80..9F would be overlong.
        {"\xe0\xa0\x80", {kValid, 0}},
        {"\xe0\xbf\xbf", {kValid, 0}},
        {"\xe0\x9f\xbf", {0, 1}},
        {"\xe0\x80", {0, 1}},
        {"\xe0\xa0", {0, 0}},
        {"\xe0", {0, 0}},
        // E1..EC and EE..EF take any followers.
        {"\xe1\x80\x80", {kValid, 0}},
        {"\xec\xbf\xbf", {kValid, 0}},
        {"\xee\x80\x80", {kValid, 0}},
        {"\xef\xbf\xbf", {kValid, 0}},
        {"\xe1\x7f\x80", {0, 1}},
        {"\xe1\x80\x7f", {0, 2}},
        {"\xef\xbf\xc0", {0, 2}},
        {"\xe1\x80", {0, 0}},
        // ED 80..9F: A0..BF would be a surrogate.
        {"\xed\x9f\xbf", {kValid, 0}},
        {"\xed\x80\x80", {kValid, 0}},
        {"\xed\xa0\x80", {0, 1}},
        {"\xed\xbf\xbf", {0, 1}},
        {"\xed\xa0", {0, 1}},
        {"\xed\x9f", {0, 0}},
        // F0 90..BF: 80..8F would be overlong.
        {"\xf0\x90\x80\x80", {kValid, 0}},
        {"\xf0\xbf\xbf\xbf", {kValid, 0}},
        {"\xf0\x8f\xbf\xbf", {0, 1}},
        {"\xf0\x8f", {0, 1}},
        {"\xf0\x90\x80", {0, 0}},
        {"\xf0\x90\x7f\x80", {0, 2}},
        {"\xf0\x90\x80\x7f", {0, 3}},
        // F1..F3 take any followers.
        {"\xf1\x80\x80\x80", {kValid, 0}},
        {"\xf3\xbf\xbf\xbf", {kValid, 0}},
        {"\xf3\xbf\xbf\xc0", {0, 3}},
        // F4 80..8F: 90..BF would be above U+10FFFF.
        {"\xf4\x8f\xbf\xbf", {kValid, 0}},
        {"\xf4\x80\x80\x80", {kValid, 0}},
        {"\xf4\x90\x80\x80", {0, 1}},
        {"\xf4\x90", {0, 1}},
        {"\xf4\x8f\xbf", {0, 0}},
        // F5..FF never start a sequence.
        {"\xf5\x80\x80\x80", {0, 1}},
        {"\xf8\x88\x80\x80\x80", {0, 1}},
        {"\xfe", {0, 1}},
        {"\xff", {0, 1}},
        // The first bad sequence wins, whatever follows.
        {"\xc3\xa9\xff\xe0", {2, 1}},
        {"\xe2\x82\xac\xf0\x9f\x98", {3, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan(c.bytes), c.want) << hex(c.bytes);
        EXPECT_EQ(reference(bytes_of(c.bytes)), c.want) << "reference " << hex(c.bytes);
    }
}

TEST(Utf8, TruncatedAtEveryPosition) {
    // Each proper prefix of a sequence is incomplete at the end of data, and
    // invalid (as many bytes as the prefix) when anything else follows.
    const std::string_view sequences[] = {"\xc3\xa9", "\xe2\x82\xac", "\xed\x9f\xbf",
                                          "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"};
    for (std::string_view seq : sequences) {
        for (std::size_t n = 1; n < seq.size(); ++n) {
            const std::string cut = "xy" + std::string(seq.substr(0, n));
            EXPECT_EQ(scan(cut), (Outcome{2, 0})) << hex(cut);
            for (std::string_view after : {"a"sv, "\0"sv, "\xc3\xa9"sv, "\xff"sv}) {
                EXPECT_EQ(scan(cut + std::string(after)), (Outcome{2, static_cast<int>(n)}))
                    << hex(cut) << " + " << hex(after);
            }
        }
    }
}

TEST(Utf8, FaultsAfterAsciiRunsOfEveryLength) {
    // The ASCII fast path must hand over at the right byte, whatever the alignment
    // of the fault and whatever comes after it.
    struct Case {
        std::string_view bytes;
        Outcome want;  // relative to the end of the ASCII prefix
    };
    const Case cases[] = {
        {"\xff", {0, 1}},
        {"\x80", {0, 1}},
        {"\xe2\x82", {0, 0}},
        {"\xf0\x9f\x98\x41", {0, 3}},
        {"\xed\xa0\x80", {0, 1}},
        {"\xc3\xa9\xff", {2, 1}},
        {"\xc3\xa9", {kValid, 0}},
        {"\xf0\x9f\x98\x80", {kValid, 0}},
    };
    for (std::size_t prefix = 0; prefix <= 40; ++prefix) {
        for (std::size_t suffix : {0, 1, 15, 16, 33}) {
            for (const auto& c : cases) {
                if (c.want.length == 0 && c.want.index != kValid && suffix != 0) {
                    continue;  // incomplete only at the very end
                }
                const std::string text = std::string(prefix, 'a') + std::string(c.bytes) +
                                         std::string(suffix, '\x7f');
                Outcome want = c.want;
                if (want.index != kValid) {
                    want.index += static_cast<long>(prefix);
                }
                EXPECT_EQ(scan(text), want) << prefix << " + " << hex(c.bytes) << " + " << suffix;
            }
        }
    }
}

TEST(Utf8, SequencesCutOffByALongAsciiRun) {
    // A sequence that stops short with a whole block or more of ASCII after it (five
    // blocks of 64), ending at every offset of the widest engine's group of four blocks and
    // of the blocks after it: the check that skips ASCII blocks, one at a time or four,
    // must first see that the block before ended inside a sequence.
    struct Case {
        std::string_view bytes;
        int length;  // of the invalid sequence reported at the start of `bytes`
    };
    const Case cases[] = {{"\xc3", 1}, {"\xe2\x82", 2}, {"\xf0\x9f\x98", 3}, {"\xf0\x9f", 2}, {"\xe2", 1}};
    for (std::size_t prefix = 0; prefix <= 300; ++prefix) {
        for (const auto& c : cases) {
            const std::string text = std::string(prefix, 'a') + std::string(c.bytes) + std::string(320, 'b');
            EXPECT_EQ(scan(text), (Outcome{static_cast<long>(prefix), c.length})) << prefix << " + " << hex(c.bytes);
        }
    }
}

TEST(Utf8, NonAsciiBetweenLongAsciiRuns) {
    // Valid characters spread through ASCII, then one bad byte placed at each
    // position of the ASCII.
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text += std::string(static_cast<std::size_t>(i * 5 % 23), 'z');
        text += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    }
    ASSERT_EQ(scan(text), (Outcome{kValid, 0}));
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != 'z') {
            continue;
        }
        std::string bad = text;
        bad[pos] = '\xbf';
        EXPECT_EQ(scan(bad), (Outcome{static_cast<long>(pos), 1})) << pos;
    }
}

// Outcomes from CPython's decoder for pseudo-random byte strings biased towards
// boundary bytes: {hex, error.start, error.end - error.start} with length 0 for
// "unexpected end of data" and start -1 when bytes.decode('utf-8') succeeds.
// Printed by `python3.13 gen_utf8.py`, gen_utf8.py being:
//   import random
//   r = random.Random(7)
//   leads = [0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
//            0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF]
//   follows = [0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0]
//   def piece():
//       if r.random() < 0.5:  # a valid character, sometimes cut short
//           c = chr(r.choice([r.randrange(0x80), r.randrange(0x80, 0x800), r.randrange(0x800, 0xD800),
//                             r.randrange(0xE000, 0x10000), r.randrange(0x10000, 0x110000)])).encode()
//           return c[:r.randrange(1, len(c) + 1)] if r.random() < 0.3 else c
//       return bytes([r.choice(leads)] + [r.choice(follows) for _ in range(r.randrange(4))])
//   for _ in range(400):
//       b = b''.join(piece() for _ in range(r.randrange(1, 5)))
//       try:
//           b.decode('utf-8'); want = '-1, 0'
//       except UnicodeDecodeError as e:
//           want = '%d, %d' % (e.start, 0 if e.reason == 'unexpected end of data' else e.end - e.start)
//       print('{"%s", %s},' % (b.hex(), want))
struct PythonCase {
    std::string_view hex;
    long index;
    int length;
};
constexpr PythonCase kPythonCases[] = {
    {"ed18d3a8", 0, 1}, {"ed", 0, 0}, {"f18c93b4c0", 4, 1},
    {"f48e8aa0cda4", -1, 0}, {"efc27fef97a47f9ff07f", 0, 1}, {"7fe090f0a0ececc2", 1, 1},
    {"eea187", -1, 0}, {"ef8788cde890f580f0", 3, 1}, {"efa4b9", -1, 0},
    {"f2", 0, 0}, {"ece6a190", 0, 1}, {"7cf0c05cf282849e", 1, 1},
    {"f58fc2c0ed8984", 0, 1}, {"cdaaea90badf87", -1, 0}, {"d0b4eabfa6ee9a93", -1, 0},
    {"c1f294b2b7", 0, 1}, {"f1c0", 0, 1}, {"ec86a6f0", 3, 0},
    {"f3", 0, 0}, {"f484b092dfbfcea3db", 8, 0}, {"ceafeda08ff2bd82baedc0c2", 2, 1},
    {"7fc2c391", 1, 1}, {"7e12e29ca6", -1, 0}, {"df41c2dfeeb4ac", 0, 1},
    {"f0999c82ee9b8d", -1, 0}, {"e08f23f2a096e4b39f", 0, 1}, {"f38f41e09ff29eb3bc", 0, 2},
    {"0016", -1, 0}, {"f1e0", 0, 1}, {"f090ff41f1f0f0c004", 0, 2},
    {"ee84", 0, 0}, {"f1", 0, 0}, {"f07f90", 0, 1},
    {"c1f0efa07fbf", 0, 1}, {"f57fe1e0f0f541", 0, 1}, {"e285baecb1a500bf7fefa08f", 7, 1},
    {"c6a2df", 2, 0}, {"eea8ae2456", -1, 0}, {"ee93a3dfeebfb4", 3, 1},
    {"eeffc0c08f", 0, 1}, {"eea39e", -1, 0}, {"e580a0d3b5", -1, 0},
    {"efb3bd", -1, 0}, {"ccbcc1", 2, 1}, {"ef96eebfa6eea0a4f0417fa0", 0, 2},
    {"c226c99cee", 0, 1}, {"31", -1, 0}, {"f2888cb8e0eb92c241f09f", 4, 1},
    {"c895e7bc912fee", 6, 0}, {"e293bbef", 3, 0}, {"ed9fbfee94ab35", -1, 0},
    {"7267", -1, 0}, {"ea8c89", -1, 0}, {"f091bba5", -1, 0},
    {"e886a5", -1, 0}, {"f19d9ed298f080a07fc27f", 0, 3}, {"d8adc2", 2, 0},
    {"ef48f1e0", 0, 1}, {"41", -1, 0}, {"e7", 0, 0},
    {"f47f2d", 0, 1}, {"e2b0b0c1ee80c2", 3, 1}, {"efbbbfeda090", 3, 1},
    {"ef9bed8f41a0ee", 0, 2}, {"5d", -1, 0}, {"e8a4a4e6f041c2ed", 3, 1},
    {"c2c28fbfe6", 0, 1}, {"f397a68ae090c28f", 4, 1}, {"5eefb594f3b2929821", -1, 0},
    {"bff57ddf9f", 0, 1}, {"ef90f0c2cc8d", 0, 2}, {"ed90e6909aed90a0", 0, 2},
    {"ec7fbff2aeb09d00", 0, 1}, {"cf9741", -1, 0}, {"ef9b9b", -1, 0},
    {"c784eb899c", -1, 0}, {"f3c2e0", 0, 1}, {"f18f804106f3a4a6efba96", 0, 3},
    {"c7a7f3af90a4e8a7a6c1f0", 9, 1}, {"f39291b200f3989eaf", -1, 0}, {"c5a523", -1, 0},
    {"f3ed", 0, 1}, {"eeff90", 0, 1}, {"42f2a391ab00c07f9f", 6, 1},
    {"f3f07f80a0ecac9ef2959aa1", 0, 1}, {"c2807fe0f0ec", 3, 1}, {"7fe0419fcfacef93a8c0bff090", 1, 1},
    {"eba992f5f0", 3, 1}, {"e1808f30", -1, 0}, {"e0908f7f808fa0", 0, 1},
    {"f281b994c6a26bdea8", -1, 0}, {"68c38ee3b1b9f398bd8d", -1, 0}, {"f5e041", 0, 1},
    {"ee938ff47f8fd2", 3, 1}, {"ef9a99ffbf", 3, 1}, {"c2f0a0eebfef8d91", 0, 1},
    {"ec90", 0, 0}, {"53dfc2bff0be929a", 1, 1}, {"f18bb98eee8ebdc280c0c2", 9, 1},
    {"efbf98", -1, 0}, {"7fe007e3ba9eeeb5bc", 1, 1}, {"e09fbfef989151", 0, 1},
    {"41907f41f3d680df90", 1, 1}, {"c0419f41ee8a85ef", 0, 1}, {"f5bf", 0, 1},
    {"7f8f80e0c293cab4f2a685ae", 1, 1}, {"df00ef8fbf70", 0, 1}, {"eea0bf90f49090", 3, 1},
    {"ffc2f0", 0, 1}, {"f5c2a0", 0, 1}, {"ecb5bdcfa1", -1, 0},
    {"ee95b1c2c241", 3, 1}, {"ee8299ecf48480b1f389b184", 3, 1}, {"bf41f07f9f7f9fecc0c2", 0, 1},
    {"e9a382", -1, 0}, {"72ed08", 1, 1}, {"7f9fc2efa4a8e4838207", 1, 1},
    {"e0e07fbf", 0, 1}, {"c5be00f08f41ef9fa0", 3, 1}, {"ffe4c0c080bfdfa08f80", 0, 1},
    {"eeaa", 0, 0}, {"edee8f8fcf93f090bf", 0, 1}, {"c8bff0bcb0a7c080ffc2", 6, 1},
    {"f0ac969bc4b8e697ba", -1, 0}, {"d2a0", -1, 0}, {"edf09d888e3e", 0, 1},
    {"ef", 0, 0}, {"1fc280", -1, 0}, {"c0edc2c2c0dab7f4a0c0", 0, 1},
    {"25", -1, 0}, {"c89bf0a1a6", 2, 0}, {"df", 0, 0},
    {"cb8c", -1, 0}, {"eea1a8", -1, 0}, {"f3b8a193f3bbbe8ec2bf", -1, 0},
    {"edc09ff0908fee9186", 0, 1}, {"ecbf9fe09fef86b6bf7f41a0", 3, 1}, {"ef87a0", -1, 0},
    {"e6899bf0bf9080bfc2a0c2cc97", 7, 1}, {"f2afbd95", -1, 0}, {"f1a0bf9f59ff8ff0bfc2c2", 5, 1},
    {"7f9fe59e85f1e080c0", 1, 1}, {"c1a01bf1", 0, 1}, {"eea4b2f1a79487", -1, 0},
    {"41f480f0f182f39aafb9", 1, 2}, {"f1a1a792", -1, 0}, {"74f4a0c2ad", 1, 1},
    {"e99f80e1a381", -1, 0}, {"e492b7c9ef80e6beb8", 3, 1}, {"f3b19d92ed80", 4, 0},
    {"7ff0a0", 1, 0}, {"f490", 0, 1}, {"d88e", -1, 0},
    {"5c", -1, 0}, {"ebbdb9", -1, 0}, {"ff905dc29fe07fee", 0, 1},
    {"c6bff3aeabb749f399a2a9", -1, 0}, {"ecbf9ff0ffc041e0eebf", 3, 1}, {"f2cf8b", 0, 1},
    {"e8afb024c0c2ed7f", 4, 1}, {"e18c9cf3bfbd8212", -1, 0}, {"f47fe0e3a297ffe08f", 0, 1},
    {"ecb981", -1, 0}, {"d9b0cd", 2, 0}, {"c1a0bff0d592edef8f8ff0", 0, 1},
    {"f0ac94807f41e080c09041bf", 6, 1}, {"f0f1a0c0e0ed", 0, 1}, {"e1c2c2", 0, 1},
    {"f090f1c2f07f80ec9fc08f", 0, 2}, {"c991c8801cee9a88", -1, 0}, {"7f9f418f419f", 1, 1},
    {"ee9eb6", -1, 0}, {"c1", 0, 1}, {"57417f9ff5", 3, 1},
    {"c29f8f", 2, 1}, {"70f199b6a0df41419ff041417f", 5, 1}, {"ffbf80f0edc2", 0, 1},
    {"cbbd", -1, 0}, {"e68a8ac9bdf0a19db1e7949e", -1, 0}, {"bff3839ab8", 0, 1},
    {"d79fbf8fcebd", 2, 1}, {"ca84e9b29a", -1, 0}, {"7f9f8090f3ff8ff0f2a0ad99", 1, 1},
    {"0ee141", 1, 1}, {"e5aaa9ffa0c2e0", 3, 1}, {"ee9694f2b28fba6a", -1, 0},
    {"7f9fa0f285b0af", 1, 1}, {"e0c0909f", 0, 1}, {"d3b717ca92", -1, 0},
    {"ecbff0e0", 0, 2}, {"ed8f9f4103eaa28b", -1, 0}, {"e5adb7ecb3f1bcec", 3, 2},
    {"dfbdc6b46a03", -1, 0}, {"e1", 0, 0}, {"c6", 0, 0},
    {"f0", 0, 0}, {"c22def9398", 0, 1}, {"dfa09fc0ce98c2f0c2", 2, 1},
    {"c1f39fb1b8f3bfc2efa190", 0, 1}, {"f0b4b788", -1, 0}, {"f484d2b1ee8b84", 0, 2},
    {"e4a1a1f1bfe0ee9ca7eea19a", 3, 2}, {"f1a090f0ada3", 0, 3}, {"43e041f0ef8ba5", 1, 1},
    {"f1b286abe172", 4, 1}, {"eebf807fc6954b00", -1, 0}, {"e7b18b6af1af93f39a888f", 4, 3},
    {"e6", 0, 0}, {"ece0bff0ec8fbf", 0, 1}, {"00", -1, 0},
    {"e1eeb5a634f041", 0, 1}, {"dbaadb86", -1, 0}, {"ef8041f0f2878883bf909f", 0, 2},
    {"cea1eea687", -1, 0}, {"eb8191e1bf8ef378", 6, 1}, {"ec80", 0, 0},
    {"e7ac9af180ef", 3, 2}, {"f3a4a999", -1, 0}, {"29", -1, 0},
    {"c58080bf8fe4a69820", 2, 1}, {"f4f07f8000a0c2c0c4ac", 0, 1}, {"7f7f41", -1, 0},
    {"c09f7fef41", 0, 1}, {"ee417f8fc67f", 0, 1}, {"547fc280f08090f041e0c280", 4, 1},
    {"e9bfb5c2c2ee8cb6e1a07f8f", 3, 1}, {"ee4190efb9acee9591", 0, 1}, {"f3a0a789", -1, 0},
    {"e39ca1", -1, 0}, {"efa4bdf580ee9aa3", 3, 1}, {"808090e0e4b0afed", 0, 1},
    {"ee9e9ebf419fbfc6a7df90", 3, 1}, {"e1b695", -1, 0}, {"dc9bc0f0c0e196b1", 2, 1},
    {"ef9251", 0, 2}, {"e1e99c89ede07ff38584a2", 0, 1}, {"7feec0f0", 1, 1},
    {"eda0a0", 0, 1}, {"ecf0f3e09080f091a5b5edc2", 0, 1}, {"bf8fc2419080e0", 0, 1},
    {"dff5c28fe0e0b7", 0, 1}, {"f0a491b2f2b99f99", -1, 0}, {"c1c2c0c241", 0, 1},
    {"ee96baeee041c09f", 3, 1}, {"f3b89baac5db92", 4, 1}, {"00cf97e28bb2", -1, 0},
    {"ef", 0, 0}, {"27f07fdf8f9f90", 1, 1}, {"c1c0a0", 0, 1},
    {"c692007f418fc27f9fc2", 5, 1}, {"eeb49520f0a0c2f0bfc2", 4, 2}, {"d5ff", 0, 1},
    {"33c2", 1, 0}, {"27e1ed07", 1, 1}, {"d3baef7fc17fc27f", 2, 1},
    {"7f7fef8badc1", 5, 1}, {"eeb6b0", -1, 0}, {"7f00a0", 2, 1},
    {"e4a5a5", -1, 0}, {"f48295a2", -1, 0}, {"c29a5450", -1, 0},
    {"f3a0a9847f8fd8b6c0a08f", 5, 1}, {"f294b7bcf4e011", 4, 1}, {"f48cb195", -1, 0},
    {"ef7f65dc", 0, 1}, {"df7fd78a", 0, 1}, {"16", -1, 0},
    {"ecc0f0ec92b7", 0, 1}, {"c0a041", 0, 1}, {"c29f8fe0df", 2, 1},
    {"60", -1, 0}, {"efbdc2bf417fe7a6a438", 0, 2}, {"2b", -1, 0},
    {"ef7fff7f8fe2f1", 0, 1}, {"41bfbf80a0e1ecf0", 1, 1}, {"deb6f2", 2, 0},
    {"2af0c2c18f90bfeead9c", 1, 1}, {"c041", 0, 1}, {"dfbfc0c0bf8fc0", 2, 1},
    {"6a", -1, 0}, {"db9168", -1, 0}, {"f0b5a391", -1, 0},
    {"ffef9ec0e08f", 0, 1}, {"d7ab00bf9fe0ffbfc27f8fc0", 3, 1}, {"ec9d8b5df5e07fbfe19ff0", 4, 1},
    {"e0b282f3e0cdb4f4", 3, 1}, {"f5f0c09001", 0, 1}, {"c2eeb2b1e1a0f0", 0, 1},
    {"e1df90e4ad90e2bda7", 0, 1}, {"f0b1a6b3c2", 4, 0}, {"bfeaa98be1ef8a9c", 0, 1},
    {"4fe09fc0f0", 1, 1}, {"f2b6c2418f9f5c", 0, 2}, {"ed96b3eec0bfe174", 3, 1},
    {"ee91a2ec91aa", -1, 0}, {"7f80c0ee8f", 1, 1}, {"d8a97ff0f0", 3, 1},
    {"ef89babfbff292a8bfbf9f80", 3, 1}, {"eec24190418f9f", 0, 1}, {"e0c29ff3a28da7ec89a2", 0, 1},
    {"e495a3f0a8a4b9f0f08ff0", 7, 1}, {"10f0ef8fa9", 1, 1}, {"f1868da6f1c298f3bc939d", 4, 1},
    {"ee", 0, 0}, {"f17f8ff5", 0, 1}, {"c783f1bf", 2, 0},
    {"bfc08080", 0, 1}, {"f3", 0, 0}, {"f1be88a5efb08c46", -1, 0},
    {"c0c0f1b79b82eeb790", 0, 1}, {"d08a", -1, 0}, {"f3a0f0f386a395", 0, 2},
    {"f1b2b88fc0bfbfc2f481a4b9", 4, 1}, {"5aefa495", -1, 0}, {"f3", 0, 0},
    {"edc2c2e1c0", 0, 1}, {"e0efbab2ece0bfea9096", 0, 1}, {"cab4", -1, 0},
    {"e1f199abbcbf8f41f0e1", 0, 1}, {"eeef9c94", 0, 1}, {"d19dffee83a2e1c08041", 2, 1},
    {"eba390f4f0e0a0", 3, 1}, {"f49fc18fe0009fe0", 0, 1}, {"e1c2f07fbf41a0", 0, 1},
    {"e0f0417f", 0, 1}, {"e29480", -1, 0}, {"e07fdf8fc0f1c2f0e0efa0e0", 0, 1},
    {"41e0eaac89c2b4d995", 1, 1}, {"f19f80", 0, 0}, {"c28f9090c2c2", 2, 1},
    {"7fc0c2bfef90f18d93a0", 1, 1}, {"f0bf90c2e9bba1", 0, 3}, {"ef8896e3b19eea", 6, 0},
    {"3e1e0041a0", 4, 1}, {"e1", 0, 0}, {"c252eedfa0", 0, 1},
    {"00ee809ff0cd", 4, 1}, {"8090", 0, 1}, {"eec041f0", 0, 1},
    {"ec", 0, 0}, {"eebf41f0a390a2ecb8a3c497", 0, 2}, {"8080c241f2d295", 0, 1},
    {"77e09f8feff393b3a8", 1, 1}, {"7ef080f1aea8b3", 1, 1}, {"7f", -1, 0},
    {"d4a946ffe0", 3, 1}, {"807fe08ff2acac87f3e0c2c0", 0, 1}, {"ec88b9c2e0c0", 3, 1},
    {"eee0c280f38fbfbc", 0, 1}, {"e0f04190ef9ba8ff8feee09f", 0, 1}, {"efa8b7", -1, 0},
    {"c29fbfe288a2e5bb81", 2, 1}, {"2ee141a08f80", 1, 1}, {"80bfc0efa3b6809f80", 0, 1},
    {"c141", 0, 1}, {"f481938e80", 4, 1}, {"f5808f6a", 0, 1},
    {"6ce0bff0c3afe6aca1", 1, 2}, {"7fbf8f7fc041a0cb90", 1, 1}, {"f2bbb0be", -1, 0},
    {"ebbdb2e19f8080a0", 6, 1}, {"eca0", 0, 0}, {"ef", 0, 0},
    {"ee8e41c0bf8f7ff0ea93b0", 0, 2}, {"f5eeb39f", 0, 1}, {"ecbfc080ff08", 0, 2},
    {"c27ff0bf", 0, 1}, {"c1e09fbf9f7f", 0, 1}, {"e383a0", -1, 0},
    {"efc041", 0, 1}, {"c27fe0", 0, 1}, {"bff0c0bfe3a99bc2f0e28190", 0, 1},
    {"00a08ff1a081b5d186", 1, 1}, {"efbb9f", -1, 0}, {"ddbafff0", 2, 1},
    {"efaf9cee7f", 3, 1}, {"e4c1bf", 0, 1}, {"ee8491f38f90e0", 3, 3},
    {"c09f7fe3819a", 0, 1}, {"e4", 0, 0}, {"e5939439e3b681", -1, 0},
    {"f38f90a0d7aaeee037", 6, 1}, {"00e0bfc18090a0c1e0ee85a6", 1, 2}, {"2029", -1, 0},
    {"f5e0c0f0efb6b1e489a1", 0, 1}, {"e2908ace9eee9f9b4d", -1, 0}, {"ef", 0, 0},
    {"fff3c2", 0, 1}, {"6a", -1, 0}, {"eec241", 0, 1},
    {"eeb780", -1, 0}, {"f29cad88e5a48dcfb9f3", 9, 0}, {"eeb1aa", -1, 0},
    {"c7b9", -1, 0}, {"f39e808a63e99bb7f1ae8ba8", -1, 0}, {"d193e5", 2, 0},
    {"77ee999ec2908f41f48899b1", 6, 1}, {"ef9fa0d8aa", -1, 0}, {"e288a4ffe090f1bfbfbf", 3, 1},
    {"f57fe2aaef41e080", 0, 1},  
};

TEST(Utf8, MatchesCPythonDecoder) {
    for (const auto& c : kPythonCases) {
        const std::string bytes = unhex(c.hex);
        const Outcome want{c.index, c.length};
        EXPECT_EQ(scan(bytes), want) << c.hex;
        // Behind 37 ASCII bytes the same strings go through the fast path first.
        const std::string shifted = std::string(37, 'q') + bytes;
        EXPECT_EQ(scan(shifted), (Outcome{c.index == kValid ? kValid : c.index + 37, c.length})) << c.hex;
    }
}

TEST(Utf8, AgreesWithTableOnAllShortStrings) {
    // Every string of one and two bytes, every three-byte string starting C0..FF
    // (an ASCII start shifts a two-byte case, 80..BF fails at once like C0), and
    // every four-byte string starting F0..F4 with the last byte from the boundary
    // values.
    std::vector<std::uint8_t> b;
    long mismatches = 0;
    std::vector<Utf8Engine> engines;
    for (Utf8Engine engine : kEngines) {
        if (engine_available(engine)) engines.push_back(engine);
    }
    const auto compare = [&] {
        const Outcome want = reference(b);
        for (Utf8Engine engine : engines) {
            const Outcome got = outcome(find_utf8_fault(engine, b));
            if (got != want && ++mismatches <= 5) {
                ADD_FAILURE() << engine_name(engine) << " " << hex(b) << ": got " << got
                              << ", table says " << want;
            }
        }
    };
    for (int x = 0; x < 256; ++x) {
        b = {static_cast<std::uint8_t>(x)};
        compare();
        for (int y = 0; y < 256; ++y) {
            b = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
            compare();
        }
    }
    for (int x = 0xC0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            for (int z = 0; z < 256; ++z) {
                b = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                     static_cast<std::uint8_t>(z)};
                compare();
            }
        }
    }
    for (int x = 0xF0; x <= 0xF4; ++x) {
        for (int y = 0; y < 256; ++y) {
            for (int z = 0; z < 256; ++z) {
                for (int w : {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF}) {
                    b = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                         static_cast<std::uint8_t>(z), static_cast<std::uint8_t>(w)};
                    compare();
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The block engines look at 16 or 32 bytes at a time, carry what they need from one
// block to the next, and check the bytes after the last whole block apart; each test
// below runs one engine so that all of them are covered on a CPU that has them.
class Utf8EngineTest : public ::testing::TestWithParam<Utf8Engine> {
protected:
    void SetUp() override {
        if (!engine_available(GetParam())) {
            GTEST_SKIP() << "CPU lacks " << engine_name(GetParam());
        }
    }

    // Compares the engine with the reference, reporting the first few differences.
    void expect_like_reference(std::string_view text) {
        const Outcome want = reference(bytes_of(text));
        const Outcome got = run(GetParam(), bytes_of(text));
        if (got != want && ++mismatches_ <= 5) {
            ADD_FAILURE() << hex(text) << ": got " << got << ", table says " << want;
        }
    }

    void TearDown() override { EXPECT_EQ(mismatches_, 0); }

private:
    long mismatches_ = 0;
};

std::string param_name(const ::testing::TestParamInfo<Utf8Engine>& param) {
    return engine_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(Engines, Utf8EngineTest, ::testing::ValuesIn(kEngines), param_name);

// Exactly n bytes of well-formed text: the characters in turn while they fit, then
// ASCII.
std::string fill(std::size_t n, std::initializer_list<std::string_view> characters) {
    std::string out;
    for (bool fits = true; fits;) {
        fits = false;
        for (std::string_view c : characters) {
            if (out.size() + c.size() <= n) {
                out += c;
                fits = true;
            }
        }
    }
    return out + std::string(n - out.size(), 'a');
}

TEST_P(Utf8EngineTest, EveryPieceAtEveryOffsetOfEveryLength) {
    // Each piece at offsets 0..70 of texts of 0..100 bytes, in ASCII and in
    // multi-byte surroundings: across the 16- and 32-byte block boundaries and into
    // the bytes after the last whole block.
    const std::string_view pieces[] = {
        // Ill-formed wherever they are.
        "\xff", "\x80", "\xc0\x80", "\xc1\xbf", "\xc3\x41", "\xe0\x9f\x80", "\xed\xa0\x80",
        "\xe2\x82\x41", "\xe2\x41\x82", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf0\x9f\x98\x41",
        "\xf5\x80\x80\x80", "\xc3\xa9\x80", "\xf0\x9f\x98\x80\xbf", "\xc0",
        // Well formed; they straddle every boundary.
        "\xc3\xa9", "\xe2\x82\xac", "\xed\x9f\xbf", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
        // Cut short: incomplete at the end of the data, ill-formed anywhere else.
        "\xc3", "\xe2\x82", "\xe0\xa0", "\xf0\x9f\x98", "\xf0\x90\x80",
    };
    const std::initializer_list<std::string_view> surroundings[] = {
        {"a"},
        {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xd0\xb6", "a", "\xe4\xb8\xad"},
    };
    for (const auto& around : surroundings) {
        std::vector<std::string> filled;
        for (std::size_t n = 0; n <= 100; ++n) filled.push_back(fill(n, around));
        for (std::size_t length = 0; length <= 100; ++length) {
            for (std::size_t offset = 0; offset <= 70 && offset <= length; ++offset) {
                for (std::string_view piece : pieces) {
                    if (offset + piece.size() > length) continue;
                    std::string text = filled[offset];
                    text += piece;
                    text += filled[length - offset - piece.size()];
                    expect_like_reference(text);
                }
            }
        }
    }
}

TEST_P(Utf8EngineTest, LongTextsWithOneByteChangedOrCutShort) {
    const std::string_view sentences[] = {
        "Le c\u0153ur d\u00e9\u00e7u mais l'\u00e2me plut\u00f4t na\u00efve, Lou\u00ffs r\u00eava "
        "de crapa\u00fcter en cano\u00eb au del\u00e0 des \u00eeles. ",
        "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
        "\u043c\u044f\u0433\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a"
        "\u0438\u0445 \u0431\u0443\u043b\u043e\u043a. ",
        "\u6211\u80fd\u541e\u4e0b\u73bb\u7483\u800c\u4e0d\u4f24\u8eab\u4f53\u3002\u79c1\u306f\u30ac"
        "\u30e9\u30b9\u3092\u98df\u3079\u3089\u308c\u307e\u3059\u3002",
        "\U0001F600\U0001F389\U0001F44D\U0001F3FD\U0001F680\U0010FFFF\U00010000",
        "na\u00efve \u0436 \u4e2d\U0001F600 \u00e9\u20ac\U0001F44D x",
    };
    const std::uint8_t replacements[] = {0x00, 0x41, 0x80, 0xA0, 0xBF, 0xC0, 0xC3,
                                         0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xFF};
    for (std::string_view sentence : sentences) {
        std::string text;
        while (text.size() < 300) text += sentence;
        ASSERT_EQ(reference(bytes_of(text)), (Outcome{kValid, 0})) << hex(sentence);
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            expect_like_reference(std::string_view(text).substr(0, pos));
            for (std::uint8_t r : replacements) {
                std::string changed = text;
                changed[pos] = static_cast<char>(r);
                expect_like_reference(changed);
            }
        }
    }
}

}  // namespace
}  // namespace velmors
