// Hashing a token body while it is written or read: the text is substituted while the
// hash's long dependency chain runs on earlier blocks, and the last partial block, the
// padding and the tag's outer hash are done in registers. Needs the SHA-extensions
// engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cipher/row_set.hpp"
#include "hmac/hmac.hpp"

namespace velmors {

// Writes the body symbols of the longest prefix of `text` made of whole 48-byte pieces
// to `out` and absorbs them into `mac`, starting at row `row`, which it advances.
// Returns how many bytes of `text` it consumed: 0 when the hash cannot take blocks
// directly (a partial block is pending, or its engine is not the SHA extensions one).
std::size_t write_hashed_body(const RowSet& rows, std::size_t& row, std::span<const std::uint8_t> text,
                              char* out, HmacSha256& mac) noexcept;

// Ends a token: writes the body symbols of `text`, fewer than 48 bytes (what
// write_hashed_body leaves), with the body's "=" padding, starting at row `row`, then
// "." and the tag text of everything `mac` has absorbed and these symbols. Returns
// false, having written nothing, when the hash cannot be finished this way (as for
// write_hashed_body).
bool write_hashed_tail(const RowSet& rows, std::size_t row, std::span<const std::uint8_t> text, char* out,
                       HmacSha256& mac) noexcept;

// A whole token body and tag for `text` shorter than a piece, as write_hashed_tail
// writes them, hashed straight from the tag key's states: no HMAC object is made.
// Returns false, having written nothing, when the default engine is not the SHA
// extensions one.
bool write_short_body(const RowSet& rows, std::size_t row, std::span<const std::uint8_t> text, char* out,
                      const HmacKeyStates& states) noexcept;

// The tag of `body` under the tag key whose states are given. `body` must be followed by
// at least 15 readable bytes: its last partial block is loaded straight into registers,
// with the engine that allows it; other engines hash it as usual.
Tag tag_of_body(const HmacKeyStates& states, std::string_view body) noexcept;

}  // namespace velmors
