// A tag as a token carries it: its 32 bytes as 43 characters of unpadded URL-safe
// Base64, and the check of a token's tag text against the tag it must have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmac/hmac.hpp"

namespace velmors {

inline constexpr std::size_t kTagTextLength = 43;

// Writes the kTagTextLength characters of `tag` to out.
void write_tag_text(const Tag& tag, char* out) noexcept;

// True when `tag_text` is the tag text of `expected`. Decoding the tag text is not
// constant time (it is public); comparing the decoded tag with `expected` is.
bool tag_text_matches(const Tag& expected, std::string_view tag_text) noexcept;

// True when `tag_text` is the tag text of compute_tag(key, offset, body_text).
bool verify_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text,
                std::string_view tag_text) noexcept;

}  // namespace velmors
