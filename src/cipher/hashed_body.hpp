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

// Texts from this length on are substituted through a packed copy of the forward tables
// (see hashed_body.cpp); shorter ones through the row set itself.
inline constexpr std::size_t kPackedTablesFrom = 256 * 1024;

// Writes the body symbols of `text`, substituted from row `row` (below kRowCount) and
// padded, then "." and the tag text, hashing the body from the tag key's states (the
// state after the inner pad block and after the outer one) as it goes. Returns false,
// having written nothing, when the default engine is not the SHA extensions one.
bool write_hashed_token(const RowSet& rows, std::size_t row, std::span<const std::uint8_t> text, char* out,
                        const HmacKeyStates& states) noexcept;

// The tag of `body` under the tag key whose states are given. `body` must be followed by
// at least 15 readable bytes: its last partial block is loaded straight into registers,
// with the engine that allows it; other engines hash it as usual.
Tag tag_of_body(const HmacKeyStates& states, std::string_view body) noexcept;

}  // namespace velmors
