// SHA-256 block compression with the x86-64 SHA extensions. Only these functions are
// compiled for SHA/SSE4.1/SSSE3, so the rest of the library still runs on CPUs without
// them; sha256_compress calls in here only after the CPU said yes.
#include "hmac/sha256.hpp"

#if defined(__x86_64__)

#include "hmac/sha256_x86.hpp"

namespace velmors::detail {

VELMORS_TARGET_SHA void sha256_compress_sha_extensions(Sha256State& state,
                                                       const std::uint8_t* blocks,
                                                       std::size_t nblocks) noexcept {
    sha_x86::Lanes lanes = sha_x86::load_state(state);
    for (std::size_t i = 0; i < nblocks; ++i) {
        const std::uint8_t* block = blocks + i * kSha256BlockSize;
        sha_x86::compress_words(lanes, sha_x86::load_words(block), sha_x86::load_words(block + 16),
                                sha_x86::load_words(block + 32), sha_x86::load_words(block + 48));
    }
    sha_x86::store_state(lanes, state);
}

}  // namespace velmors::detail

#else

namespace velmors::detail {

// Never selected off x86-64 (the engine reports itself unavailable); defined so the
// dispatch links everywhere.
void sha256_compress_sha_extensions(Sha256State& state, const std::uint8_t* blocks,
                                    std::size_t nblocks) noexcept {
    sha256_compress_portable(state, blocks, nblocks);
}

}  // namespace velmors::detail

#endif
