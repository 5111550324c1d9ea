// An object's 64-bit key and the HMAC states of the tag keys it uses. A tag key is the
// object's key and a token's offset; encrypt only ever draws offsets below kRowCount, so
// the states for those are computed the first time each is needed and kept, which saves
// two of the four hash compressions of a short token's tag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "cipher/row_set.hpp"
#include "hmac/hmac.hpp"

namespace velmors {

class MacKeys {
public:
    static constexpr std::uint64_t kCachedOffsets = kRowCount;

    explicit MacKeys(std::uint64_t key) noexcept : key_(key) {}
    MacKeys(const MacKeys&) = delete;
    MacKeys& operator=(const MacKeys&) = delete;
    ~MacKeys();

    std::uint64_t key() const noexcept { return key_; }

    // An HMAC keyed by (key, offset), ready for the message. Safe to call from any
    // number of threads at once.
    HmacSha256 hmac(std::uint64_t offset) const noexcept;

    // The key states of (key, offset), offset below kCachedOffsets: those kept here, for
    // producers that run the hash themselves without an HMAC object to copy them into.
    // On an offset's first use, while another thread is still storing them, they are
    // computed into `scratch` instead, never waited for; the caller wipes `scratch`.
    // Safe to call from any number of threads at once.
    const HmacKeyStates& states(std::uint64_t offset, HmacKeyStates& scratch) const noexcept;

private:
    enum Slot : std::uint8_t { kEmpty, kFilling, kReady };

    std::uint64_t key_;
    // A slot's states are written once, by the thread that moved it from kEmpty to
    // kFilling, and read only after kReady has been seen with acquire ordering.
    mutable std::array<std::atomic<std::uint8_t>, kCachedOffsets> slots_{};
    // Left unset: a slot's states are read only once the slot is kReady.
    mutable std::array<HmacKeyStates, kCachedOffsets> states_;
};

}  // namespace velmors
