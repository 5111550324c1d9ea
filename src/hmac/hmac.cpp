#include "hmac/hmac.hpp"

#include <algorithm>
#include <type_traits>

#include "hmac/secure_wipe.hpp"

namespace velmors {
namespace {

// RFC 2104 section 2.
constexpr std::uint8_t kInnerPad = 0x36;
constexpr std::uint8_t kOuterPad = 0x5c;

// Wiping a hasher byte by byte is only sound for a plain object.
static_assert(std::is_trivially_copyable_v<Sha256>);

}  // namespace

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) noexcept { absorb_key(key); }

HmacSha256::HmacSha256(std::span<const std::uint8_t> key, Sha256Engine engine)
    : keyed_inner_(engine), keyed_outer_(engine), inner_(engine) {
    absorb_key(key);
}

HmacSha256::~HmacSha256() {
    secure_wipe(keyed_inner_);
    secure_wipe(keyed_outer_);
    secure_wipe(inner_);
}

void HmacSha256::absorb_key(std::span<const std::uint8_t> key) noexcept {
    std::array<std::uint8_t, kSha256BlockSize> block{};
    if (key.size() > kSha256BlockSize) {
        // inner_ is still empty, so it can hash the key; it is reset by finish.
        inner_.update(key);
        const Sha256Digest digest = inner_.finish();
        std::copy(digest.begin(), digest.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }

    std::array<std::uint8_t, kSha256BlockSize> pad;
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ kInnerPad;
    keyed_inner_.update(pad);
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block[i] ^ kOuterPad;
    keyed_outer_.update(pad);
    secure_wipe(pad);
    secure_wipe(block);

    // A long key's final bytes may still sit in the hasher's buffer.
    secure_wipe(inner_);
    inner_ = keyed_inner_;
}

void HmacSha256::update(std::span<const std::uint8_t> data) noexcept { inner_.update(data); }

void HmacSha256::update(std::string_view text) noexcept { inner_.update(text); }

Tag HmacSha256::finish() noexcept {
    const Sha256Digest inner_digest = inner_.finish();
    Sha256 outer = keyed_outer_;
    outer.update(inner_digest);
    const Tag tag = outer.finish();
    secure_wipe(outer);
    inner_ = keyed_inner_;
    return tag;
}

}  // namespace velmors
