// Tokens: "<offset>.<body>.<tag>", where offset is the start row in decimal, body the
// substituted bytes in padded URL-safe Base64 and tag the HMAC-SHA-256 of the body text
// in unpadded URL-safe Base64.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cipher/row_set.hpp"
#include "error/expected.hpp"
#include "hmac/mac_keys.hpp"

namespace velmors {

// The length of the token for `size` bytes of data starting at `start_row` (0..99).
std::size_t token_length(std::size_t size, std::uint32_t start_row) noexcept;

// Writes the token of `text` (already known to be UTF-8) starting at `start_row` into
// `out`, which holds exactly token_length(text.size(), start_row) characters. The body
// is substituted, encoded and hashed piece by piece while each piece is in cache.
void write_token(const RowSet& rows, const MacKeys& keys, std::span<const std::uint8_t> text,
                 std::uint32_t start_row, char* out);

// Draws this thread's start row and returns the whole token.
std::string encrypt(const RowSet& rows, const MacKeys& keys, std::span<const std::uint8_t> text);

// A token whose offset parsed and whose tag verified, with the body still to read.
struct OpenedToken {
    std::uint64_t offset;
    std::string_view body;
    std::size_t plaintext_size;
};

// Cuts the token, parses the offset, verifies the tag and checks the body's shape:
// InvalidToken, DataModified or Base64Invalid, in that order of checks.
Expected<OpenedToken> open_token(const MacKeys& keys, std::string_view token) noexcept;

// Decodes the body of an opened token into `out` (plaintext_size bytes), reverses the
// substitution and checks the result is UTF-8. Returns the kind that failed, if any.
std::optional<VelmorError> read_body(const RowSet& rows, const OpenedToken& token,
                                     std::uint8_t* out) noexcept;

// open_token and read_body together, into a new string.
Expected<std::string> decrypt(const RowSet& rows, const MacKeys& keys, std::string_view token);

}  // namespace velmors
