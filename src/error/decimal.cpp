#include "error/decimal.hpp"

#include <limits>

namespace velmors {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;  // empty, or "+" alone
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Leading zeros never overflow, so skip them before choosing the loop below.
    const auto first = text.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return 0;
    }
    text.remove_prefix(first);

    std::uint64_t value = 0;
    if (text.size() <= 16) {
        // 16 digits stay below 10^16 < 2^64: no overflow test needed.
        for (char c : text) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace velmors
