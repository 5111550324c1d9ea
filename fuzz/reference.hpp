// Deliberately plain reference models for the fuzz targets: one rule per line, no tables
// shared with the library, no speed tricks. The fuzzers compare the library with these
// on every input, so a fast path that drifts from the rules shows up as a mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

// Stops the fuzzer with a readable reason; libFuzzer then saves the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void expect(bool condition, const char* what) {
    if (!condition) fail(what);
}

inline const std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline int symbol_value(char c) {
    const std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// URL-safe Base64, strict. Padded: a length that is a multiple of 4, "=" only as the last
// one or two characters, after three or two symbols of the last group. Unpadded: no "="
// at all, and no length that leaves a single symbol in the last group. Both: every other
// character from the alphabet, and the bits of the last symbol that belong to no byte zero.
inline std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, bool padded) {
    std::size_t symbols = text.size();
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        if (symbols > 0 && text[symbols - 1] == '=') --symbols;
        if (symbols > 0 && text[symbols - 1] == '=') --symbols;
        // One "=" needs 3 symbols before it in the group, two need 2: with the length a
        // multiple of 4 that holds by itself. A third "=" is no symbol and fails below.
    }
    if (symbols % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int value = symbol_value(text[i]);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    if (bits != 0) return std::nullopt;  // leftover bits of the last symbol
    return bytes;
}

inline std::string encode_base64(const std::vector<std::uint8_t>& bytes, bool padded) {
    std::string text;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::uint8_t b : bytes) {
        bits = (bits << 8) | b;
        bit_count += 8;
        while (bit_count >= 6) {
            bit_count -= 6;
            text += kAlphabet[(bits >> bit_count) & 63];
        }
    }
    if (bit_count > 0) text += kAlphabet[(bits << (6 - bit_count)) & 63];
    while (padded && text.size() % 4 != 0) text += '=';
    return text;
}

// At most one leading "+", then one or more ASCII digits, any leading zeros, a value that
// fits 64 bits.
inline std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
    const std::string_view max = "18446744073709551615";
    if (text.size() > max.size() || (text.size() == max.size() && text > max)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// UTF-8 well-formedness straight from Table 3-7 of the Unicode Standard: for each range
// of first bytes, the allowed range of each following byte.
struct Utf8Row {
    std::uint8_t first_low, first_high;
    int length;
    std::uint8_t low[3], high[3];
};

inline constexpr Utf8Row kTable37[] = {
    {0x00, 0x7F, 1, {}, {}},
    {0xC2, 0xDF, 2, {0x80}, {0xBF}},
    {0xE0, 0xE0, 3, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 3, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 4, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 4, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

struct Utf8Fault {
    std::size_t index;
    int length;  // 0: the data ends inside a sequence allowed so far; else bytes rejected
};

// The first fault as CPython's decoder reports it: a first byte that starts no sequence
// is rejected alone; otherwise the bytes before the first disallowed follower are
// rejected together; running out of data before that is "incomplete".
inline std::optional<Utf8Fault> find_utf8_fault(const std::uint8_t* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const Utf8Row* row = nullptr;
        for (const Utf8Row& candidate : kTable37) {
            if (bytes[i] >= candidate.first_low && bytes[i] <= candidate.first_high) row = &candidate;
        }
        if (row == nullptr) return Utf8Fault{i, 1};
        for (int k = 1; k < row->length; ++k) {
            if (i + static_cast<std::size_t>(k) == size) return Utf8Fault{i, 0};
            const std::uint8_t b = bytes[i + static_cast<std::size_t>(k)];
            if (b < row->low[k - 1] || b > row->high[k - 1]) return Utf8Fault{i, k};
        }
        i += static_cast<std::size_t>(row->length);
    }
    return std::nullopt;
}

}  // namespace reference
