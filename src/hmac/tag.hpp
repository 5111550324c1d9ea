// The tag of a token: HMAC-SHA-256 over the body text under a 16-byte key made of the
// object's key and the token's offset, and its constant-time check.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hmac/hmac.hpp"

namespace velmors {

// `key` then `offset`, each as 8 big-endian bytes.
std::array<std::uint8_t, 16> mac_key(std::uint64_t key, std::uint64_t offset) noexcept;

// The tag of one body: HMAC-SHA-256 under mac_key(key, offset) over the bytes of
// `body_text` as they are, hashed in place.
Tag compute_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text) noexcept;

// True when `tag_text` is the unpadded Base64 text of `expected`. Decoding the tag text
// is not constant time; comparing the decoded tag with `expected` is.
bool tag_text_matches(const Tag& expected, std::string_view tag_text) noexcept;

// True when `tag_text` is the unpadded Base64 text of compute_tag(key, offset,
// body_text).
bool verify_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text,
                std::string_view tag_text) noexcept;

}  // namespace velmors
