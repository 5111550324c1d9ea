// Writing a token body and hashing it in one pass: each 48 bytes of text are
// substituted, encoded into 64 symbols and compressed into the hash as one block while
// they are still in registers, so the substitution and the encoding run in the shadow of
// the hash's long dependency chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/row_set.hpp"
#include "hmac/sha256.hpp"

namespace velmors {

// Writes the body symbols of the longest prefix of `text` made of whole 48-byte pieces
// to `out` and absorbs them into `hasher`, starting at row `row`, which it advances.
// Returns how many bytes of `text` it consumed: 0 when the hasher cannot take blocks
// directly (not at a block boundary, or its engine is not the SHA extensions one).
std::size_t write_hashed_body(const RowSet& rows, std::size_t& row, std::span<const std::uint8_t> text,
                              char* out, Sha256& hasher) noexcept;

}  // namespace velmors
