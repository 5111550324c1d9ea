// SHA-256 block compression with the ARMv8 SHA-256 instructions. Only this function is
// compiled for them, so the rest of the library still runs on AArch64 CPUs without them;
// sha256_compress calls in here only after the kernel's hardware capabilities said yes.
#include "hmac/sha256.hpp"

#if defined(__aarch64__)

#include <arm_neon.h>

#include "hmac/sha256_constants.hpp"

namespace velmors::detail {

__attribute__((target("+crypto"))) void sha256_compress_arm_sha2(Sha256State& state, const std::uint8_t* blocks,
                                                               std::size_t nblocks) noexcept {
    uint32x4_t abcd = vld1q_u32(state.data());
    uint32x4_t efgh = vld1q_u32(state.data() + 4);
    for (std::size_t b = 0; b < nblocks; ++b) {
        const std::uint8_t* block = blocks + b * kSha256BlockSize;
        const uint32x4_t abcd_in = abcd;
        const uint32x4_t efgh_in = efgh;
        // w[i % 4] holds message words 4i..4i+3 as they are used: big-endian words of the
        // block for the first sixteen, then the schedule, four words at a time.
        uint32x4_t w[4];
        for (std::size_t i = 0; i < 4; ++i) w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(block + 16 * i)));
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 16; ++i) {
            const uint32x4_t wk = vaddq_u32(w[i % 4], vld1q_u32(kRoundConstants.data() + 4 * i));
            const uint32x4_t abcd_before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, abcd_before, wk);
            if (i < 12) {
                // Words 4i+16..4i+19 from words 4i..4i+15.
                w[i % 4] = vsha256su1q_u32(vsha256su0q_u32(w[i % 4], w[(i + 1) % 4]), w[(i + 2) % 4], w[(i + 3) % 4]);
            }
        }
        abcd = vaddq_u32(abcd, abcd_in);
        efgh = vaddq_u32(efgh, efgh_in);
    }
    vst1q_u32(state.data(), abcd);
    vst1q_u32(state.data() + 4, efgh);
}

}  // namespace velmors::detail

#else

namespace velmors::detail {

// Never selected off AArch64 (the engine reports itself unavailable); defined so the
// dispatch links everywhere.
void sha256_compress_arm_sha2(Sha256State& state, const std::uint8_t* blocks, std::size_t nblocks) noexcept {
    sha256_compress_portable(state, blocks, nblocks);
}

}  // namespace velmors::detail

#endif
