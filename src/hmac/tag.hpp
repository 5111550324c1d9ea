// The tag of a token body, in bytes: HMAC-SHA-256 under a 16-byte key made of the
// object's key and the token's offset.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hmac/hmac.hpp"

namespace velmors {

inline constexpr std::size_t kMacKeySize = 16;

// `key` then `offset`, each as 8 big-endian bytes.
std::array<std::uint8_t, kMacKeySize> mac_key(std::uint64_t key, std::uint64_t offset) noexcept;

// An HMAC keyed by mac_key(key, offset), ready for the message; the key bytes are wiped.
HmacSha256 tag_hmac(std::uint64_t key, std::uint64_t offset) noexcept;

// The tag of one body: HMAC-SHA-256 under mac_key(key, offset) over the bytes of
// `body_text` as they are, hashed in place.
Tag compute_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text) noexcept;

}  // namespace velmors
