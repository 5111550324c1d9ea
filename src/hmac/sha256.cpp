#include "hmac/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "error/check.hpp"
#include "hmac/sha256_constants.hpp"
#include "platform/cpu_features.hpp"
#include "platform/engine.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {
namespace {

// FIPS 180-4 section 5.3.3.
constexpr Sha256State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// Big-endian stores as one byte swap and one store each, not byte by byte.
template <typename Word>
inline void store_be(std::uint8_t* p, Word v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof v == 8) {
            v = __builtin_bswap64(v);
        } else {
            v = __builtin_bswap32(v);
        }
    }
    std::memcpy(p, &v, sizeof v);
}

// The logical functions of FIPS 180-4 section 4.1.2.
inline std::uint32_t ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    return (x & y) ^ (~x & z);
}
inline std::uint32_t maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    return (x & y) ^ (x & z) ^ (y & z);
}
inline std::uint32_t big_sigma0(std::uint32_t x) noexcept {
    return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
inline std::uint32_t big_sigma1(std::uint32_t x) noexcept {
    return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
inline std::uint32_t small_sigma0(std::uint32_t x) noexcept {
    return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
inline std::uint32_t small_sigma1(std::uint32_t x) noexcept {
    return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}

void compress_block(Sha256State& state, const std::uint8_t* block) noexcept {
    std::array<std::uint32_t, 64> w;
    for (std::size_t t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    for (std::size_t t = 16; t < 64; ++t) {
        w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];
    }

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t t = 0; t < 64; ++t) {
        const std::uint32_t t1 = h + big_sigma1(e) + ch(e, f, g) + detail::kRoundConstants[t] + w[t];
        const std::uint32_t t2 = big_sigma0(a) + maj(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

namespace detail {

void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t nblocks) noexcept {
    for (std::size_t i = 0; i < nblocks; ++i) compress_block(state, blocks + i * kSha256BlockSize);
}

}  // namespace detail

bool engine_available(Sha256Engine engine) noexcept {
    const CpuFeatures& cpu = cpu_features();
    switch (engine) {
        case Sha256Engine::Portable: return true;
        case Sha256Engine::ShaExtensions: return cpu.ssse3 && cpu.sse41 && cpu.sha;
        case Sha256Engine::ArmSha2: return cpu.arm_sha2;
    }
    return false;
}

Sha256Engine default_sha256_engine() noexcept {
    static const Sha256Engine engine = fastest_available({Sha256Engine::ShaExtensions, Sha256Engine::ArmSha2});
    return engine;
}

namespace {

using CompressFunction = void (*)(Sha256State&, const std::uint8_t*, std::size_t) noexcept;

CompressFunction compress_function(Sha256Engine engine) {
    check(engine_available(engine), "SHA-256 engine not supported by this CPU");
    switch (engine) {
        case Sha256Engine::ShaExtensions: return &detail::sha256_compress_sha_extensions;
        case Sha256Engine::ArmSha2: return &detail::sha256_compress_arm_sha2;
        default: return &detail::sha256_compress_portable;
    }
}

}  // namespace

void sha256_compress(Sha256Engine engine, Sha256State& state, const std::uint8_t* blocks,
                     std::size_t nblocks) {
    compress_function(engine)(state, blocks, nblocks);
}

// Every token makes hashers, so the default's function is looked up once; the default
// engine is available by construction, so the check cannot fail here.
Sha256::Sha256() noexcept {
    static const CompressFunction default_function = compress_function(default_sha256_engine());
    compress_ = default_function;
    reset();
}

Sha256::Sha256(Sha256Engine engine) : compress_(compress_function(engine)) { reset(); }

void Sha256::resume(const Sha256State& state, std::uint64_t blocks) noexcept {
    state_ = state;
    buffered_ = 0;
    length_ = blocks * kSha256BlockSize;
}

void Sha256::reset() noexcept {
    state_ = kInitialState;
    buffered_ = 0;
    length_ = 0;
}

void Sha256::update(std::span<const std::uint8_t> data) noexcept {
    if (data.empty()) return;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    length_ += n;

    if (buffered_ > 0) {
        const std::size_t take = std::min(kSha256BlockSize - buffered_, n);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < kSha256BlockSize) return;
        compress_(state_, buffer_.data(), 1);
        buffered_ = 0;
    }

    // Whole blocks are compressed where they lie, without a copy.
    const std::size_t whole = n / kSha256BlockSize;
    if (whole > 0) {
        compress_(state_, p, whole);
        p += whole * kSha256BlockSize;
        n -= whole * kSha256BlockSize;
    }
    if (n > 0) {
        std::memcpy(buffer_.data(), p, n);
        buffered_ = n;
    }
}

void Sha256::update(std::string_view text) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256Digest Sha256::finish() noexcept {
    // Padding (FIPS 180-4 section 5.1.1): 0x80, zeros, then the length in bits as a
    // 64-bit big-endian number, all fitting in the buffered block or spilling into a
    // second one. Lengths are taken modulo 2^64 bits; the standard stops well short.
    buffer_[buffered_] = 0x80;
    std::memset(buffer_.data() + buffered_ + 1, 0, kSha256BlockSize - buffered_ - 1);
    if (buffered_ + 1 + 8 > kSha256BlockSize) {
        compress_(state_, buffer_.data(), 1);
        buffer_.fill(0);
    }
    store_be<std::uint64_t>(buffer_.data() + kSha256BlockSize - 8, length_ << 3);
    compress_(state_, buffer_.data(), 1);
    // The buffer held key bytes when HMAC hashed a long key.
    secure_wipe(buffer_);

    Sha256Digest digest;
    for (std::size_t i = 0; i < state_.size(); ++i) store_be<std::uint32_t>(digest.data() + 4 * i, state_[i]);
    reset();
    return digest;
}

Sha256Engine Sha256::engine() const noexcept {
    if (compress_ == &detail::sha256_compress_sha_extensions) return Sha256Engine::ShaExtensions;
    if (compress_ == &detail::sha256_compress_arm_sha2) return Sha256Engine::ArmSha2;
    return Sha256Engine::Portable;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept {
    Sha256 hasher;
    hasher.update(data);
    return hasher.finish();
}

Sha256Digest sha256(std::string_view text) noexcept {
    Sha256 hasher;
    hasher.update(text);
    return hasher.finish();
}

}  // namespace velmors
