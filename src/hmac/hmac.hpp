// HMAC-SHA-256 (RFC 2104).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "hmac/sha256.hpp"

namespace velmors {

using Tag = std::array<std::uint8_t, 32>;

// What an HMAC key boils down to: the hash states after its inner and outer pad blocks.
struct HmacKeyStates {
    Sha256State inner;
    Sha256State outer;
};

class HmacSha256 {
public:
    // Keys longer than a block are hashed first; shorter ones are zero-padded. The
    // inner and outer hash states after the padded key are computed here, once.
    explicit HmacSha256(std::span<const std::uint8_t> key) noexcept;
    // The same, bound to one SHA-256 engine.
    HmacSha256(std::span<const std::uint8_t> key, Sha256Engine engine);
    // Resumes from states computed earlier for the same key, skipping both pad blocks.
    explicit HmacSha256(const HmacKeyStates& states) noexcept;
    // The key-derived states are as good as the key, so they are wiped.
    ~HmacSha256();

    HmacSha256(const HmacSha256&) = default;
    HmacSha256& operator=(const HmacSha256&) = default;

    void update(std::span<const std::uint8_t> data) noexcept;
    void update(std::string_view text) noexcept;

    // The tag of everything absorbed; the object then starts a new message under the
    // same key.
    Tag finish() noexcept;

    // The states this object's key boils down to, for resuming later.
    const HmacKeyStates& key_states() const noexcept { return key_states_; }

private:
    void absorb_key(std::span<const std::uint8_t> key) noexcept;

    HmacKeyStates key_states_{};  // after the inner and the outer pad block
    Sha256 inner_;                // the inner pad plus the message so far
};

}  // namespace velmors
