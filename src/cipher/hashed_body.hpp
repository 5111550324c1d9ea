// Writing a token body and hashing it in one pass: each 48 bytes of text are
// substituted, encoded into 64 symbols and compressed into the tag's hash as one block
// while they are still in registers, so the substitution and the encoding run in the
// shadow of the hash's long dependency chain. Needs the SHA-extensions engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/row_set.hpp"
#include "hmac/hmac.hpp"

namespace velmors {

// Writes the body symbols of the longest prefix of `text` made of whole 48-byte pieces
// to `out` and absorbs them into `mac`, starting at row `row`, which it advances.
// Returns how many bytes of `text` it consumed: 0 when the hash cannot take blocks
// directly (a partial block is pending, or its engine is not the SHA extensions one).
std::size_t write_hashed_body(const RowSet& rows, std::size_t& row, std::span<const std::uint8_t> text,
                              char* out, HmacSha256& mac) noexcept;

}  // namespace velmors
