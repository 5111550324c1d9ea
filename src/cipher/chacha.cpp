#include "cipher/chacha.hpp"

#include "cipher/chacha_x86.hpp"
#include "error/check.hpp"
#include "platform/cpu_features.hpp"
#include "platform/engine.hpp"

namespace velmors {
namespace {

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
#pragma GCC unroll 8
        for (const auto& q : kChachaDoubleRound) quarter_round(x[q[0]], x[q[1]], x[q[2]], x[q[3]]);
    }
}

// Four 32-bit lanes, one per block; GCC lowers this to SSE2 on x86-64.
typedef std::uint32_t Lanes __attribute__((vector_size(16)));

inline Lanes splat(std::uint32_t v) noexcept { return Lanes{v, v, v, v}; }

}  // namespace

void chacha_block(const ChachaKey& key, std::uint64_t counter, std::uint64_t nonce,
                  int double_rounds, std::span<std::uint32_t, 16> out) noexcept {
    std::array<std::uint32_t, 16> input{};
    for (std::size_t i = 0; i < 4; ++i) input[i] = kChachaSigma[i];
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
    for (std::size_t i = 0; i < 4; ++i) input[i] = splat(kChachaSigma[i]);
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

bool engine_available(ChachaEngine engine) noexcept {
    [[maybe_unused]] const CpuFeatures& cpu = cpu_features();
    switch (engine) {
        case ChachaEngine::Portable: return true;
#if defined(__x86_64__)
        case ChachaEngine::Avx2: return cpu.avx2;
        // What AVX-512 leaves over goes to the eight-block engine, so it needs AVX2 too.
        case ChachaEngine::Avx512: return cpu.avx2 && cpu.avx512f;
#else
        default: return false;
#endif
    }
    return false;
}

ChachaEngine default_chacha_engine() noexcept {
    static const ChachaEngine engine = fastest_available({ChachaEngine::Avx512, ChachaEngine::Avx2});
    return engine;
}

namespace {

void keystream(ChachaEngine engine, const ChachaKey& key, std::uint64_t counter, int double_rounds,
               std::span<std::uint32_t> out) noexcept {
    std::uint32_t* p = out.data();
    std::size_t blocks = out.size() / 16;
#if defined(__x86_64__)
    if (engine == ChachaEngine::Avx512) {
        for (; blocks >= 16; blocks -= 16, counter += 16, p += 256) {
            chacha_x86::sixteen_blocks(key, counter, double_rounds, p);
        }
    }
    if (engine != ChachaEngine::Portable) {
        for (; blocks >= 8; blocks -= 8, counter += 8, p += 128) chacha_x86::eight_blocks(key, counter, double_rounds, p);
    }
#else
    (void)engine;
#endif
    for (; blocks >= 4; blocks -= 4, counter += 4, p += 64) {
        chacha_four_blocks(key, counter, double_rounds, std::span<std::uint32_t, 64>(p, 64));
    }
    for (; blocks > 0; --blocks, ++counter, p += 16) {
        chacha_block(key, counter, 0, double_rounds, std::span<std::uint32_t, 16>(p, 16));
    }
}

}  // namespace

void chacha_keystream(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                      std::span<std::uint32_t> out) noexcept {
    keystream(default_chacha_engine(), key, counter, double_rounds, out);
}

void chacha_keystream(ChachaEngine engine, const ChachaKey& key, std::uint64_t counter,
                      int double_rounds, std::span<std::uint32_t> out) {
    check(engine_available(engine), "ChaCha engine not supported by this CPU");
    keystream(engine, key, counter, double_rounds, out);
}

}  // namespace velmors
