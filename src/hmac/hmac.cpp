#include "hmac/hmac.hpp"

#include <algorithm>
#include <type_traits>

#include "platform/secure_wipe.hpp"

namespace velmors {
namespace {

// RFC 2104 section 2.
constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;

// Wiping a hasher byte by byte is only sound for a plain object.
static_assert(std::is_trivially_copyable_v<Sha256>);

}  // namespace

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) noexcept { absorb_key(key); }

HmacSha256::HmacSha256(std::span<const std::uint8_t> key, Sha256Engine engine) : inner_(engine) {
    absorb_key(key);
}

HmacSha256::HmacSha256(const HmacKeyStates& states) noexcept
    : key_states_(states) {
    inner_.resume(states.inner, 1);
}

HmacSha256::~HmacSha256() {
    secure_wipe(key_states_);
    secure_wipe(inner_);
}

void HmacSha256::absorb_key(std::span<const std::uint8_t> key) noexcept {
    std::array<std::uint8_t, kSha256BlockSize> block{};
    if (key.size() > kSha256BlockSize) {
        // inner_ is still empty, so it can hash the key; finish resets it.
        inner_.update(key);
        const Sha256Digest digest = inner_.finish();
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }

    std::array<std::uint8_t, kSha256BlockSize> pad;
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ kOuterPad;
    inner_.update(pad);
    key_states_.outer = inner_.chaining_state();
    inner_.reset();
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ kInnerPad;
    inner_.update(pad);
    key_states_.inner = inner_.chaining_state();
    secure_wipe(pad);
    secure_wipe(block);
}

void HmacSha256::update(std::span<const std::uint8_t> data) noexcept { inner_.update(data); }

void HmacSha256::update(std::string_view text) noexcept { inner_.update(text); }

Tag HmacSha256::finish() noexcept {
    // The outer hash runs in the same hasher: the inner digest, after the outer pad.
    Sha256Digest inner_digest = inner_.finish();
    inner_.resume(key_states_.outer, 1);
    inner_.update(inner_digest);
    const Tag tag = inner_.finish();
    secure_wipe(inner_digest);
    inner_.resume(key_states_.inner, 1);
    return tag;
}

}  // namespace velmors
