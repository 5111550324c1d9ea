// URL-safe Base64 (RFC 4648 section 5 alphabet, RFC 4648 bit order) in two forms:
// padded with "=" for token bodies and unpadded for tags. Decoding is strict: only
// alphabet symbols, "=" only as the final padding of the padded form, and the
// unused low bits of the last symbol must be zero, so every byte string has exactly
// one accepted text.
//
// The caller owns all buffers: sizes are computed first, then the codec writes
// straight into the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmors {

// RFC 4648 section 5: the symbols for the values 0..63.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof(kBase64Alphabet) == 65);

// Characters produced for n input bytes: 4 per started group of 3 (padded), or
// 4 per full group plus 2 or 3 for a partial one (unpadded).
std::size_t padded_encoded_size(std::size_t n) noexcept;
std::size_t unpadded_encoded_size(std::size_t n) noexcept;

// Write exactly padded_encoded_size(in.size()) / unpadded_encoded_size(in.size())
// characters to out; no terminator.
void encode_padded(std::span<const std::uint8_t> in, char* out) noexcept;
void encode_unpadded(std::span<const std::uint8_t> in, char* out) noexcept;

// Bytes that text decodes to if it is valid, judged from its length and last
// characters alone; nullopt when that shape already rules it out. A returned size
// does not mean the text is valid: only the decoder checks every character.
std::optional<std::size_t> padded_decoded_size(std::string_view text) noexcept;
std::optional<std::size_t> unpadded_decoded_size(std::string_view text) noexcept;

// Validate and decode text into out, which must hold the matching *_decoded_size
// bytes. Returns false on any violation; out may then hold garbage. When the size
// function returns nullopt these return false without touching out.
[[nodiscard]] bool decode_padded(std::string_view text, std::uint8_t* out) noexcept;
[[nodiscard]] bool decode_unpadded(std::string_view text, std::uint8_t* out) noexcept;

}  // namespace velmors
