#include "cipher/chacha.hpp"

namespace velmors {
namespace {

// "expand 32-byte k" as little-endian words.
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

template <typename Word>
inline Word rotl(Word x, int n) noexcept {
    return static_cast<Word>((x << n) | (x >> (32 - n)));
}

template <typename Word>
inline void quarter_round(Word& a, Word& b, Word& c, Word& d) noexcept {
    a += b; d ^= a; d = rotl(d, 16);
    c += d; b ^= c; b = rotl(b, 12);
    a += b; d ^= a; d = rotl(d, 8);
    c += d; b ^= c; b = rotl(b, 7);
}

// Runs the rounds over a 16-word state whose words are scalars or lanes of vectors.
template <typename Word>
inline void run_rounds(std::array<Word, 16>& x, int double_rounds) noexcept {
    for (int i = 0; i < double_rounds; ++i) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
}

// Four 32-bit lanes, one per block; GCC lowers this to SSE2 on x86-64.
typedef std::uint32_t Lanes __attribute__((vector_size(16)));

inline Lanes splat(std::uint32_t v) noexcept { return Lanes{v, v, v, v}; }

}  // namespace

void chacha_block(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                  int double_rounds, std::span<std::uint32_t, 16> out) noexcept {
    std::array<std::uint32_t, 16> input{};
    for (std::size_t i = 0; i < 4; ++i) input[i] = kSigma[i];
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = key[i];
    input[12] = static_cast<std::uint32_t>(counter);
    input[13] = static_cast<std::uint32_t>(counter >> 32);
    input[14] = static_cast<std::uint32_t>(nonce);
    input[15] = static_cast<std::uint32_t>(nonce >> 32);
    auto x = input;
    run_rounds(x, double_rounds);
    for (std::size_t i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

void chacha_four_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                        std::span<std::uint32_t, 64> out) noexcept {
    std::array<Lanes, 16> input;
    for (std::size_t i = 0; i < 4; ++i) input[i] = splat(kSigma[i]);
    for (std::size_t i = 0; i < 8; ++i) input[4 + i] = splat(key[i]);
    Lanes low, high;
    for (int lane = 0; lane < 4; ++lane) {
        const std::uint64_t c = counter + static_cast<std::uint64_t>(lane);
        low[lane] = static_cast<std::uint32_t>(c);
        high[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    input[12] = low;
    input[13] = high;
    input[14] = splat(0);
    input[15] = splat(0);

    auto x = input;
    run_rounds(x, double_rounds);
    for (std::size_t word = 0; word < 16; ++word) {
        const Lanes sum = x[word] + input[word];
        for (int lane = 0; lane < 4; ++lane) {
            out[16 * static_cast<std::size_t>(lane) + word] = sum[lane];
        }
    }
}

}  // namespace velmors
