// The AVX-512 ChaCha engine: sixteen blocks side by side.
#include "cipher/chacha_x86.hpp"

#if defined(__x86_64__)

VELMORS_AVX512_WARNINGS_OFF

namespace velmors::chacha_x86 {

VELMORS_TARGET_AVX512F void sixteen_blocks(const ChachaKey& key, std::uint64_t counter, int double_rounds,
                                           std::uint32_t* out) noexcept {
    ChachaSixteen blocks;
    blocks.start(key, counter);
    for (int i = 0; i < double_rounds; ++i) blocks.double_round();
    blocks.finish(key, counter, out);
}

}  // namespace velmors::chacha_x86

VELMORS_AVX512_WARNINGS_ON

#endif
