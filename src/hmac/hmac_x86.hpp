// The outer hash of HMAC-SHA-256 with the x86-64 SHA extensions, in registers, for
// producers that run the inner hash themselves from a key's states (HmacKeyStates) and
// want the tag without a round trip through memory.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include "hmac/hmac.hpp"
#include "hmac/sha256_x86.hpp"

namespace velmors::hmac_x86 {

// The tag of an HMAC whose inner hash has ended in `inner` (its last block compressed),
// from the state after the outer pad block: its 32 bytes, 0..15 in `low`, 16..31 in
// `high`. The outer message is the inner digest, whose message words are the inner
// state's words, then the padding for its 64 + 32 bytes.
VELMORS_TARGET_SHA inline sha_x86::Words outer_tag(const Sha256State& outer, const sha_x86::Lanes& inner) noexcept {
    const sha_x86::Words digest = sha_x86::state_words(inner);
    sha_x86::Lanes s = sha_x86::load_state(outer);
    constexpr int kMarker = static_cast<int>(0x80000000u);
    constexpr int kBits = (kSha256BlockSize + kSha256DigestSize) * 8;
    sha_x86::compress_words(s, digest.low, digest.high, _mm_setr_epi32(kMarker, 0, 0, 0),
                            _mm_setr_epi32(0, 0, 0, kBits));
    return sha_x86::digest_bytes(s);
}

}  // namespace velmors::hmac_x86

#endif
