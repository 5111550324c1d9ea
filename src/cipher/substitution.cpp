#include "cipher/substitution.hpp"

#include "cipher/substitution_x86.hpp"
#include "platform/cpu_features.hpp"

namespace velmors {

std::size_t reverse_substitution(const RowSet& rows, std::uint8_t* data, std::size_t n, std::size_t row) noexcept {
#if defined(__x86_64__)
    static const bool tiles = !portable_forced() && cpu_features().avx512_bytes;
    if (tiles && n >= substitution_x86::kSmallTileBytes) {
        const std::size_t done = substitution_x86::reverse_tiles_avx512(rows, data, n, row);
        data += done;
        n -= done;
    }
#endif
    return substitute<false>(rows, data, data, n, row);
}

}  // namespace velmors
