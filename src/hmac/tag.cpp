#include "hmac/tag.hpp"

#include "cipher/base64.hpp"
#include "hmac/constant_time.hpp"
#include "hmac/secure_wipe.hpp"

namespace velmors {

std::array<std::uint8_t, 16> mac_key(std::uint64_t key, std::uint64_t offset) noexcept {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(key >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(offset >> (56 - 8 * i));
    }
    return bytes;
}

Tag compute_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text) noexcept {
    auto key_bytes = mac_key(key, offset);
    HmacSha256 mac(key_bytes);
    secure_wipe(key_bytes);
    mac.update(body_text);
    return mac.finish();
}

bool verify_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text,
                std::string_view tag_text) noexcept {
    return tag_text_matches(compute_tag(key, offset, body_text), tag_text);
}

bool tag_text_matches(const Tag& expected, std::string_view tag_text) noexcept {
    Tag given{};
    if (unpadded_decoded_size(tag_text) != given.size() || !decode_unpadded(tag_text, given.data())) {
        return false;
    }
    return tags_equal(expected, given);
}

}  // namespace velmors
