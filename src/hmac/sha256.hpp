// SHA-256 (FIPS 180-4), incremental. Whole 64-byte blocks go to a compression function
// with three engines: portable C++, the x86-64 SHA extensions and the ARMv8 SHA-256
// instructions. The fastest one the CPU
// supports is chosen once, at first use; VELMORS_PORTABLE=1 forces the portable one.
// The engines follow the shape of platform/engine.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmors {

inline constexpr std::size_t kSha256BlockSize = 64;
inline constexpr std::size_t kSha256DigestSize = 32;

using Sha256Digest = std::array<std::uint8_t, kSha256DigestSize>;
// The eight chaining words H0..H7.
using Sha256State = std::array<std::uint32_t, 8>;

enum class Sha256Engine { Portable, ShaExtensions, ArmSha2 };

// Portable is always available; ShaExtensions needs an x86-64 CPU's SHA, SSE4.1 and SSSE3,
// ArmSha2 an AArch64 CPU's SHA-256 instructions.
bool engine_available(Sha256Engine engine) noexcept;

// The engine every hasher built without an explicit one uses. Decided once per process.
Sha256Engine default_sha256_engine() noexcept;

// Absorbs `nblocks` whole 64-byte blocks starting at `blocks` into `state`. Asking for
// an engine the CPU lacks is a check failure, never an illegal instruction.
void sha256_compress(Sha256Engine engine, Sha256State& state, const std::uint8_t* blocks,
                     std::size_t nblocks);

namespace detail {

// The engines behind sha256_compress; all but the first may run only when their engine
// is available.
void sha256_compress_portable(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t nblocks) noexcept;
void sha256_compress_sha_extensions(Sha256State& state, const std::uint8_t* blocks,
                                    std::size_t nblocks) noexcept;
void sha256_compress_arm_sha2(Sha256State& state, const std::uint8_t* blocks,
                              std::size_t nblocks) noexcept;

}  // namespace detail

class Sha256 {
public:
    Sha256() noexcept;
    // A hasher bound to one engine, so tests can run every input through each.
    explicit Sha256(Sha256Engine engine);

    void update(std::span<const std::uint8_t> data) noexcept;
    void update(std::string_view text) noexcept;

    // The digest of everything absorbed; the hasher then starts over on an empty
    // message, with the same engine.
    Sha256Digest finish() noexcept;
    // Drops everything absorbed: an empty message on the same engine.
    void reset() noexcept;

    // The chaining state after the whole blocks absorbed so far; meaningful when the
    // length absorbed is a multiple of the block size.
    const Sha256State& chaining_state() const noexcept { return state_; }
    // Drops everything absorbed and continues, on the same engine, as a hasher that has
    // absorbed `blocks` whole blocks and holds `state`, as chaining_state() reported it:
    // how HMAC resumes after a pad block.
    void resume(const Sha256State& state, std::uint64_t blocks) noexcept;
    Sha256Engine engine() const noexcept;

private:
    using CompressFn = void (*)(Sha256State&, const std::uint8_t*, std::size_t) noexcept;

    Sha256State state_{};
    // The start of an unfinished block; whole blocks never pass through here.
    std::array<std::uint8_t, kSha256BlockSize> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes absorbed in total
    CompressFn compress_;
};

Sha256Digest sha256(std::span<const std::uint8_t> data) noexcept;
Sha256Digest sha256(std::string_view text) noexcept;

}  // namespace velmors
