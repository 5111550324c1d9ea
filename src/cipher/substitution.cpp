/*
 * Sends the inverse substitution to the AVX-512 tile engine when the processor supports it and the
 * portable switch is off; otherwise it reports 0 bytes done, so the caller's byte loop handles
 * everything.
 */
#include "cipher/substitution.hpp"

#include "cipher/substitution_x86.hpp"
#include "platform/cpu_features.hpp"

namespace velmors {

std::size_t reverse_in_tiles([[maybe_unused]] const RowSet& rows, [[maybe_unused]] std::uint8_t* data,
                             [[maybe_unused]] std::size_t n, [[maybe_unused]] std::size_t row) noexcept {
#if defined(__x86_64__)
    // The static is set once, on the first call, and every later call reuses it without checking
    // the processor again.
    static const bool tiles = !portable_forced() && cpu_features().avx512_bytes;
    if (tiles) return substitution_x86::reverse_tiles_avx512(rows, data, n, row);
#endif
    return 0;
}

}  // namespace velmors
