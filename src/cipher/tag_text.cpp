/*
 * Encodes a 32-byte tag as unpadded Base64 text, and checks a token's tag text by decoding it and
 * comparing the bytes with the expected tag that verify_tag computes from key, offset and body.
 */
#include "cipher/tag_text.hpp"

#include "cipher/base64.hpp"
#include "hmac/constant_time.hpp"
#include "hmac/tag.hpp"

namespace velmors {

static_assert(kTagTextLength == 43, "32 bytes take 43 symbols without padding");

void write_tag_text(const Tag& tag, char* out) noexcept { encode_unpadded(tag, out); }

bool tag_text_matches(const Tag& expected, std::string_view tag_text) noexcept {
    Tag given{};
    // The size test comes first, so decode_unpadded only runs when the text decodes to exactly the
    // 32 bytes that `given` holds.
    if (unpadded_decoded_size(tag_text) != given.size() || !decode_unpadded(tag_text, given.data())) {
        return false;
    }
    return tags_equal(expected, given);
}

bool verify_tag(std::uint64_t key, std::uint64_t offset, std::string_view body_text,
                std::string_view tag_text) noexcept {
    return tag_text_matches(compute_tag(key, offset, body_text), tag_text);
}

}  // namespace velmors
