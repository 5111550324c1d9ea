// The ChaCha block function in Bernstein's original layout: 64-bit block counter in
// words 12-13 (low half first) and 64-bit nonce in words 14-15. One implementation
// serves every round count; the row set uses 20 rounds, the start-row generator 12.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velmors {

using ChachaKey = std::array<std::uint32_t, 8>;

inline constexpr int kChacha20DoubleRounds = 10;
inline constexpr int kChacha12DoubleRounds = 6;

// One 16-word output block (final state plus input state, word by word).
void chacha_block(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                  int double_rounds, std::span<std::uint32_t, 16> out) noexcept;

// Blocks counter .. counter+3 under nonce 0, computed side by side; block i lands in
// words 16*i .. 16*i+15, so `out` is the keystream in order.
void chacha_four_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                        std::span<std::uint32_t, 64> out) noexcept;

}  // namespace velmors
