// Strict unsigned 64-bit decimal parsing, shared by key_env values and token offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmors {

// Accepts at most one leading "+", then one or more ASCII digits, with any number of
// leading zeros, up to 18446744073709551615. Nothing is trimmed: every other
// character, a "-" or white space included, rejects the whole text.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept;

}  // namespace velmors
