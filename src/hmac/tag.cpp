#include "hmac/tag.hpp"

#include "platform/secure_wipe.hpp"

namespace velmors {

std::array<std::uint8_t, kMacKeySize> mac_key(std::uint64_t key, std::uint64_t offset) noexcept {
    std::array<std::uint8_t, kMacKeySize> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(key >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(offset >> (56 - 8 * i));
    }
    return bytes;
}

HmacSha256 tag_hmac(std::uint64_t key, std::uint64_t offset) noexcept {
    auto key_bytes = mac_key(key, offset);
    HmacSha256 mac(key_bytes);
    secure_wipe(key_bytes);
    return mac;
}

Tag compute_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text) noexcept {
    HmacSha256 mac = tag_hmac(key, offset);
    mac.update(body_text);
    return mac.finish();
}

}  // namespace velmors
