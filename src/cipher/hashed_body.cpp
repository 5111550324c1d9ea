#include "cipher/hashed_body.hpp"

#include "cipher/substitution.hpp"

#if defined(__x86_64__)

#include "cipher/base64_x86.hpp"
#include "hmac/sha256_x86.hpp"
#include "platform/target_x86.hpp"

namespace velmors {
namespace {

constexpr std::size_t kPiece = 48;  // text bytes per 64-symbol block

VELMORS_TARGET_SHA std::size_t hash_pieces(const RowSet& rows, std::size_t& row, const std::uint8_t* in,
                                           std::size_t pieces, char* out, Sha256State& state) noexcept {
    // Two buffers: the next piece is substituted while the current one is encoded and
    // hashed, and its byte stores have long retired by the time they are loaded as a
    // vector. The 16-byte loads reach 4 bytes past each 48-byte piece.
    alignas(16) std::uint8_t buffers[2][64] = {};
    sha_x86::Lanes lanes = sha_x86::load_state(state);
    row = substitute<true>(rows, in, buffers[0], kPiece, row);
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::uint8_t* piece = buffers[i & 1];
        if (i + 1 < pieces) {
            row = substitute<true>(rows, in + (i + 1) * kPiece, buffers[(i + 1) & 1], kPiece, row);
        }
        __m128i symbols[4];
        for (std::size_t k = 0; k < 4; ++k) {
            symbols[k] = base64_x86::encode_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(piece + 12 * k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), symbols[k]);
        }
        sha_x86::compress_words(lanes, sha_x86::message_words(symbols[0]), sha_x86::message_words(symbols[1]),
                                sha_x86::message_words(symbols[2]), sha_x86::message_words(symbols[3]));
        out += 64;
    }
    sha_x86::store_state(lanes, state);
    return pieces;
}

}  // namespace

std::size_t write_hashed_body(const RowSet& rows, std::size_t& row, std::span<const std::uint8_t> text,
                              char* out, HmacSha256& mac) noexcept {
    const std::size_t pieces = text.size() / kPiece;
    if (pieces == 0) return 0;
    const std::size_t blocks = mac.absorb_blocks(Sha256Engine::ShaExtensions, [&](Sha256State& state) {
        return hash_pieces(rows, row, text.data(), pieces, out, state);
    });
    return blocks * kPiece;
}

}  // namespace velmors

#else

namespace velmors {

std::size_t write_hashed_body(const RowSet&, std::size_t&, std::span<const std::uint8_t>, char*, HmacSha256&) noexcept {
    return 0;
}

}  // namespace velmors

#endif
