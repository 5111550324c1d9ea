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

// "expand 32-byte k" as little-endian words: words 0-3 of every input block.
inline constexpr std::array<std::uint32_t, 4> kChachaSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// A double round as the quarter rounds it applies, each to four words of the state:
// four column rounds, then four diagonal rounds. Every engine walks this list.
inline constexpr std::uint8_t kChachaDoubleRound[8][4] = {
    {0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15},
    {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14},
};

// One 16-word output block (final state plus input state, word by word).
void chacha_block(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                  int double_rounds, std::span<std::uint32_t, 16> out) noexcept;

// Blocks counter .. counter+3 under nonce 0, computed side by side; block i lands in
// words 16*i .. 16*i+15, so `out` is the keystream in order.
void chacha_four_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                        std::span<std::uint32_t, 64> out) noexcept;

// The keystream engines (the shape of platform/engine.hpp), by how many blocks they
// compute side by side.
enum class ChachaEngine {
    Portable,  // four, in SSE2 lanes on any x86-64, scalar code elsewhere
    Avx2,      // eight
    Avx512,    // sixteen (AVX-512F)
};

bool engine_available(ChachaEngine engine) noexcept;

// The widest engine this process may use (honours VELMORS_PORTABLE).
ChachaEngine default_chacha_engine() noexcept;

// The keystream of blocks counter, counter+1, ... under nonce 0, word by word: out[k]
// is word k%16 of block counter + k/16. out.size() must be a multiple of 16.
void chacha_keystream(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                      std::span<std::uint32_t> out) noexcept;

// The same on a named engine, which must be available. A wide engine leaves what is
// less than its width to the narrower ones.
void chacha_keystream(ChachaEngine engine, const ChachaKey& key, std::uint64_t counter,
                      int double_rounds, std::span<std::uint32_t> out);

}  // namespace velmors
