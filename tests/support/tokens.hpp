// Token helpers shared by the C++ tests, the fuzzers and the constant-time check: the tag
// text a token must carry, and tokens forged with the right tag. They use the library's
// own HMAC and Base64, which the unit tests check on their own against published vectors
// and Python's hmac and base64 modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cipher/tag_text.hpp"
#include "hmac/tag.hpp"

namespace velmors::testing {

// The tag text of `body` under `key` and `offset`.
inline std::string tag_text(std::uint64_t key, std::uint64_t offset, std::string_view body) {
    std::string text(kTagTextLength, '\0');
    write_tag_text(compute_tag(key, offset, body), text.data());
    return text;
}

// A token with a correct tag for `key`, whatever its offset text and body; `offset` is
// the value the tag is computed for.
inline std::string forge(std::uint64_t key, std::string_view offset_text, std::uint64_t offset,
                         std::string_view body) {
    return std::string(offset_text) + "." + std::string(body) + "." + tag_text(key, offset, body);
}

}  // namespace velmors::testing
