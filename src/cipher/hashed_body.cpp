#include "cipher/hashed_body.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "cipher/base64.hpp"
#include "cipher/substitution.hpp"
#include "platform/secure_wipe.hpp"

#if defined(__x86_64__)

#include "cipher/base64_x86.hpp"
#include "hmac/hmac_x86.hpp"
#include "hmac/sha256_x86.hpp"
#include "platform/target_x86.hpp"

namespace velmors {
namespace {

constexpr std::size_t kPiece = 48;  // text bytes per 64-symbol block

// Pieces per chunk: a chunk's substituted text and symbols stay in the first-level cache
// until they are encoded and hashed. (Measured: chunks of 16 pieces beat chunks that
// start small and grow, and bigger chunks gain nothing.)
constexpr std::size_t kChunkPieces = 16;

// The forward tables of all rows side by side, 256 bytes apart instead of the row set's
// 512. There, the tables of rows 8 apart (4096 bytes) fall into the same first-level cache
// sets, so a long text, cycling through all 100 rows, crowds 12 or 13 lines into each
// 12-way set and evicts them as it goes; packed, they spread over every set. (Measured
// against the hash of the same body, medians of 24 alternated processes: 1.124 times
// against 1.137 on 1 MiB, 1.134 against 1.157 on 256 KiB. Copying, wiping and freeing
// the 25600 bytes takes about 0.8 µs, hence only for long texts.)
struct PackedForward {
    alignas(64) std::array<std::uint8_t, kRowCount * 256> tables;
};
using PackedForwardOwner = std::unique_ptr<PackedForward, WipingDelete>;

// Null when the memory cannot be had: the text is then substituted through the row set.
PackedForwardOwner pack_forward_tables(const RowSet& rows) noexcept {
    PackedForwardOwner packed(new (std::nothrow) PackedForward);
    if (packed) {
        for (std::size_t r = 0; r < kRowCount; ++r) {
            std::memcpy(packed->tables.data() + r * 256, rows.rows[r].forward.data(), 256);
        }
    }
    return packed;
}

// `forward`: row 0's forward table, the next row's kStride bytes further on.
template <std::size_t kStride>
VELMORS_TARGET_SHA void hash_pieces(const std::uint8_t* forward, std::size_t row, const std::uint8_t* in,
                                    std::size_t pieces, char* out, sha_x86::Lanes& lanes) noexcept {
    // Chunk by chunk, in a pipeline: while the blocks of one chunk are compressed from the
    // symbols already written to `out`, the next chunk's text is substituted, a piece per
    // block; those scalar table lookups run in the shadow of the hash's long dependency
    // chain. The next chunk is then encoded in one batch by the codec: vector work
    // interleaved with the rounds competes with them for the shuffle unit and stretches
    // the chain (measured on 1 MiB: 1.3 times the time of hashing the body alone with the
    // pieces encoded between the rounds, 1.2 times with them encoded in batches).
    alignas(64) std::uint8_t substituted[2][kChunkPieces * kPiece];
    std::size_t done = 0;  // pieces hashed
    std::size_t now = std::min(pieces, kChunkPieces);
    std::size_t buffer = 0;
    row = substitute_through<kStride>(forward, in, substituted[buffer], now * kPiece, row);
    encode_padded(std::span(substituted[buffer], now * kPiece), out);
    while (now > 0) {
        // Never more pieces than this chunk has blocks, so one per block covers them.
        const std::size_t next = std::min(pieces - done - now, kChunkPieces);
        const std::uint8_t* next_in = in + (done + now) * kPiece;
        std::uint8_t* next_text = substituted[buffer ^ 1];
        const auto* symbols = reinterpret_cast<const std::uint8_t*>(out + done * kSha256BlockSize);
        for (std::size_t i = 0; i < now; ++i) {
            if (i < next) {
                row = substitute_through<kStride>(forward, next_in + i * kPiece, next_text + i * kPiece, kPiece, row);
            }
            const std::uint8_t* block = symbols + i * kSha256BlockSize;
            sha_x86::compress_words(lanes, sha_x86::load_words(block), sha_x86::load_words(block + 16),
                                    sha_x86::load_words(block + 32), sha_x86::load_words(block + 48));
        }
        done += now;
        if (next > 0) encode_padded(std::span(next_text, next * kPiece), out + done * kSha256BlockSize);
        now = next;
        buffer ^= 1;
    }
}

// The substituted bytes of in[0..n), n below 48, starting at `row`: bytes 0..15, 16..31
// and 32..47 in three registers, zeros after the last. Each 8 bytes are gathered in a
// general register and stored once, so the vector loads that follow are each served by
// exactly one earlier store instead of waiting for a run of byte stores to drain.
VELMORS_TARGET_SHA void substitute_tail(const RowSet& rows, std::size_t row, const std::uint8_t* in,
                                        std::size_t n, __m128i (&bytes)[3]) noexcept {
    const auto* forward = reinterpret_cast<const std::uint8_t*>(rows.rows.data());
    std::uint64_t words[6] = {};
    for (std::size_t w = 0; w * 8 < n; ++w) {
        const std::size_t count = std::min<std::size_t>(8, n - w * 8);
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < count; ++k) {
            word |= std::uint64_t{forward[row * kRowBytes + in[w * 8 + k]]} << (8 * k);
            row = row + 1 == kRowCount ? 0 : row + 1;
        }
        words[w] = word;
    }
    for (std::size_t k = 0; k < 3; ++k) {
        bytes[k] = _mm_set_epi64x(static_cast<long long>(words[2 * k + 1]), static_cast<long long>(words[2 * k]));
    }
}

// Symbol positions 16k..16k+15 as bytes, for masks by position.
VELMORS_TARGET_SHA inline __m128i positions(std::size_t k) noexcept {
    return _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                        _mm_set1_epi8(static_cast<char>(16 * k)));
}

// The 43 symbols of a tag given as its bytes 0..15 and 16..31, after a ".", written as
// three 16-byte stores, the last one ending exactly at the token's end.
VELMORS_TARGET_SHA void write_tag_lanes(const sha_x86::Words& tag, char* out) noexcept {
    const __m128i s0 = base64_x86::encode_lanes(tag.low);
    const __m128i s1 = base64_x86::encode_lanes(_mm_alignr_epi8(tag.high, tag.low, 12));
    const __m128i s2 = base64_x86::encode_lanes(_mm_srli_si128(tag.high, 8));
    *out++ = '.';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), s1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 27), _mm_alignr_epi8(s2, s1, 11));
}

// The symbols of a token body's last partial piece, "=" padding included.
struct TailSymbols {
    __m128i symbols[4];
    std::size_t padded;  // how many of them there are: 0 to 64
};

VELMORS_TARGET_SHA TailSymbols encode_tail(const RowSet& rows, std::size_t row, std::span<const std::uint8_t> text) noexcept {
    const std::size_t n = text.size();
    __m128i bytes[3];
    substitute_tail(rows, row, text.data(), n, bytes);
    // Bytes past n are zero, which is what the last symbols of a partial group need;
    // the symbols past those are "=" up to the padded length.
    const std::size_t symbols = n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
    const __m128i lanes[4] = {bytes[0], _mm_alignr_epi8(bytes[1], bytes[0], 12),
                              _mm_alignr_epi8(bytes[2], bytes[1], 8), _mm_srli_si128(bytes[2], 4)};
    const __m128i last_symbol = _mm_set1_epi8(static_cast<char>(symbols - 1));
    TailSymbols tail;
    for (std::size_t k = 0; k < 4; ++k) {
        const __m128i pad = _mm_cmpgt_epi8(positions(k), last_symbol);
        tail.symbols[k] = _mm_blendv_epi8(base64_x86::encode_lanes(lanes[k]), _mm_set1_epi8('='), pad);
    }
    tail.padded = (n + 2) / 3 * 4;
    return tail;
}

// Whole 16-byte stores, as many as the symbols need (spelled out, so that they stay stores
// from registers rather than becoming a copy): what lands past them is overwritten by the
// tag text, which follows.
VELMORS_TARGET_SHA void store_tail(const TailSymbols& tail, char* out) noexcept {
    switch ((tail.padded + 15) / 16) {
        case 4: _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), tail.symbols[3]); [[fallthrough]];
        case 3: _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), tail.symbols[2]); [[fallthrough]];
        case 2: _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), tail.symbols[1]); [[fallthrough]];
        case 1: _mm_storeu_si128(reinterpret_cast<__m128i*>(out), tail.symbols[0]); [[fallthrough]];
        default: break;
    }
}

VELMORS_TARGET_SHA void write_body_and_tag(const RowSet& rows, std::size_t row, std::span<const std::uint8_t> text,
                                           char* out, const HmacKeyStates& states) noexcept {
    const std::size_t pieces = text.size() / kPiece;
    const std::size_t head = pieces * kPiece;
    // The last partial piece first: its substitution and encoding then run while the
    // whole pieces are hashed, instead of after them on the chain.
    const TailSymbols tail = encode_tail(rows, (row + head) % kRowCount, text.subspan(head));
    sha_x86::Lanes lanes = sha_x86::load_state(states.inner);
    if (pieces > 0) {
        const PackedForwardOwner packed = text.size() >= kPackedTablesFrom ? pack_forward_tables(rows) : nullptr;
        if (packed) {
            hash_pieces<256>(packed->tables.data(), row, text.data(), pieces, out, lanes);
        } else {
            hash_pieces<kRowBytes>(first_table<true>(rows), row, text.data(), pieces, out, lanes);
        }
    }
    out += pieces * kSha256BlockSize;
    store_tail(tail, out);
    const std::uint64_t length = kSha256BlockSize * (1 + pieces) + tail.padded;  // the pad block's too
    sha_x86::compress_last(lanes, tail.symbols, tail.padded, length);
    write_tag_lanes(hmac_x86::outer_tag(states.outer, lanes), out + tail.padded);
}

VELMORS_TARGET_SHA void tag_of_tail(const char* tail, std::size_t count, const Sha256State& inner,
                                    std::uint64_t length, const Sha256State& outer, Tag& tag) noexcept {
    __m128i bytes[4];
    for (std::size_t k = 0; k < 4; ++k) {
        bytes[k] = 16 * k < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + 16 * k))
                                  : _mm_setzero_si128();
    }
    sha_x86::Lanes state = sha_x86::load_state(inner);
    sha_x86::compress_last(state, bytes, count, length + count);
    const sha_x86::Words bytes_of_tag = hmac_x86::outer_tag(outer, state);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tag.data()), bytes_of_tag.low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tag.data() + 16), bytes_of_tag.high);
}

}  // namespace

bool write_hashed_token(const RowSet& rows, std::size_t row, std::span<const std::uint8_t> text, char* out,
                        const HmacKeyStates& states) noexcept {
    if (default_sha256_engine() != Sha256Engine::ShaExtensions) return false;
    write_body_and_tag(rows, row, text, out, states);
    return true;
}

Tag tag_of_body(const HmacKeyStates& states, std::string_view body) noexcept {
    if (default_sha256_engine() != Sha256Engine::ShaExtensions) {
        HmacSha256 mac(states);
        mac.update(body);
        return mac.finish();
    }
    const std::size_t blocks = body.size() / kSha256BlockSize;
    Sha256State inner = states.inner;
    if (blocks > 0) {
        detail::sha256_compress_sha_extensions(inner, reinterpret_cast<const std::uint8_t*>(body.data()), blocks);
    }
    Tag tag;
    const std::size_t whole = blocks * kSha256BlockSize;
    tag_of_tail(body.data() + whole, body.size() - whole, inner, kSha256BlockSize + whole, states.outer, tag);
    secure_wipe(inner);
    return tag;
}

}  // namespace velmors

#else

namespace velmors {

bool write_hashed_token(const RowSet&, std::size_t, std::span<const std::uint8_t>, char*, const HmacKeyStates&) noexcept {
    return false;
}

Tag tag_of_body(const HmacKeyStates& states, std::string_view body) noexcept {
    HmacSha256 mac(states);
    mac.update(body);
    return mac.finish();
}

}  // namespace velmors

#endif
