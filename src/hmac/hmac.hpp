// HMAC-SHA-256 (RFC 2104).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "hmac/sha256.hpp"

namespace velmors {

using Tag = std::array<std::uint8_t, 32>;

class HmacSha256 {
public:
    // Keys longer than a block are hashed first; shorter ones are zero-padded. The
    // inner and outer hash states after the padded key are computed here, once.
    explicit HmacSha256(std::span<const std::uint8_t> key) noexcept;
    // The same, bound to one SHA-256 engine.
    HmacSha256(std::span<const std::uint8_t> key, Sha256Engine engine);
    // The key-derived states are as good as the key, so they are wiped.
    ~HmacSha256();

    HmacSha256(const HmacSha256&) = default;
    HmacSha256& operator=(const HmacSha256&) = default;

    void update(std::span<const std::uint8_t> data) noexcept;
    void update(std::string_view text) noexcept;

    // The tag of everything absorbed; the object then starts a new message under the
    // same key.
    Tag finish() noexcept;

    // The hasher of the message itself, for producers that feed it whole blocks.
    Sha256& message_hasher() noexcept { return inner_; }

private:
    void absorb_key(std::span<const std::uint8_t> key) noexcept;

    Sha256 keyed_inner_;  // after the inner pad, before any message
    Sha256 keyed_outer_;  // after the outer pad
    Sha256 inner_;        // keyed_inner_ plus the message so far
};

}  // namespace velmors
