// Tokens: "<offset>.<body>.<tag>", where offset is the start row in decimal, body the
// substituted bytes in padded URL-safe Base64 and tag the HMAC-SHA-256 of the body text
// in unpadded URL-safe Base64.
//
// encrypt and decrypt are the whole operations. Their caller supplies the result's
// buffer through `allocate`, called once the result's size is known, so that a token or
// a plaintext is written straight into the object that will hold it; a buffer of
// several megabytes is first advised to use huge pages (platform/huge_pages.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cipher/mac_keys.hpp"
#include "cipher/row_set.hpp"
#include "cipher/thread_rng.hpp"
#include "cipher/utf8.hpp"
#include "error/expected.hpp"
#include "platform/fresh_pages.hpp"
#include "platform/huge_pages.hpp"

namespace velmors {

// The length of the token for `size` bytes of data starting at `start_row` (below
// kRowCount).
std::size_t token_length(std::size_t size, std::uint32_t start_row) noexcept;

// Writes the token of `text` (already known to be UTF-8) starting at `start_row` into
// `out`, which holds exactly token_length(text.size(), start_row) characters. The body
// is substituted, encoded and hashed piece by piece while each piece is in cache.
void write_token(const RowSet& rows, const MacKeys& keys, std::span<const std::uint8_t> text,
                 std::uint32_t start_row, char* out);

// Encrypts `text`: checks that it is UTF-8, draws this thread's start row, asks
// allocate(length) for the token's buffer and writes the token there. Returns that
// buffer, or the first UTF-8 fault of `text`. When allocate returns null (it could not
// provide the buffer and has recorded why), nothing is written and null is returned.
// Throws InternalFailure when the start row cannot be drawn.
template <typename Allocate>
Expected<char*, Utf8Fault> encrypt(const RowSet& rows, const MacKeys& keys, std::span<const std::uint8_t> text,
                                   Allocate&& allocate) {
    if (const auto fault = find_utf8_fault(text)) return *fault;
    const std::uint32_t start_row = draw_thread_start_row();
    const std::size_t length = token_length(text.size(), start_row);
    char* out = allocate(length);
    if (out == nullptr) return out;
    advise_huge_pages(out, length);
    populate_fresh_pages(out, length);
    write_token(rows, keys, text, start_row, out);
    return out;
}

// encrypt into a new string.
Expected<std::string, Utf8Fault> encrypt(const RowSet& rows, const MacKeys& keys, std::span<const std::uint8_t> text);

// A token whose offset parsed and whose tag verified, with the body still to read.
struct OpenedToken {
    std::uint64_t offset;
    std::string_view body;
    std::size_t plaintext_size;
    // False when the body was cut off by the tag's length rather than searched for a full
    // stop (see open_token): a body that then fails to decode is searched after all.
    bool body_searched = true;
};

// Cuts the token, parses the offset, verifies the tag and checks the body's shape:
// InvalidToken, DataModified or Base64Invalid, in that order of checks.
Expected<OpenedToken> open_token(const MacKeys& keys, std::string_view token) noexcept;

// Decodes the body of an opened token into `out` (plaintext_size bytes), reverses the
// substitution and checks the result is UTF-8. Returns the kind that failed, if any.
std::optional<VelmorError> read_body(const RowSet& rows, const OpenedToken& token,
                                     std::uint8_t* out) noexcept;

// Decrypts `token`: opens it (the tag is verified before anything is decoded), asks
// allocate(size) for the plaintext's buffer and reads the body into it. Returns that
// buffer or the kind that failed; a null buffer from allocate is returned as it is, with
// nothing written.
template <typename Allocate>
Expected<std::uint8_t*> decrypt(const RowSet& rows, const MacKeys& keys, std::string_view token,
                                Allocate&& allocate) {
    const Expected<OpenedToken> opened = open_token(keys, token);
    if (!opened) return opened.error();
    std::uint8_t* out = allocate(opened->plaintext_size);
    if (out == nullptr) return out;
    advise_huge_pages(out, opened->plaintext_size);
    populate_fresh_pages(out, opened->plaintext_size);
    if (const auto error = read_body(rows, *opened, out)) return *error;
    return out;
}

// decrypt into a new string.
Expected<std::string> decrypt(const RowSet& rows, const MacKeys& keys, std::string_view token);

}  // namespace velmors
