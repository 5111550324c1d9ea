// Lower-case hex text of bytes, for comparing with published vectors.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmors::testing {

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace velmors::testing
