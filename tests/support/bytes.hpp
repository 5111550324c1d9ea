// Byte helpers shared by the C++ tests, the fuzzers and the constant-time check: views of
// text as bytes, the test message the Python commands in the tests use, and hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmors::testing {

// The bytes of a text, viewed in place.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of a text, as a vector of their own (for tables of cases).
inline std::vector<std::uint8_t> byte_vector(std::string_view text) { return {text.begin(), text.end()}; }

// Byte i is (131 * i + 7) mod 256, the message the tests' Python commands build with
// bytes((131 * i + 7) % 256 for i in range(n)).
inline std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((131 * i + 7) % 256);
    return bytes;
}

// Lower-case hex text of bytes, for comparing with published vectors.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline std::string hex(std::string_view text) { return hex(bytes_of(text)); }

// The bytes that hex text stands for, as a string; an odd last digit is ignored.
inline std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    }
    return out;
}

}  // namespace velmors::testing
