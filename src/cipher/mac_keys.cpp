#include "cipher/mac_keys.hpp"

#include "hmac/tag.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {

MacKeys::~MacKeys() {
    secure_wipe(states_);
    secure_wipe(key_);
}

HmacSha256 MacKeys::hmac(std::uint64_t offset) const noexcept {
    if (offset >= kCachedOffsets) {
        return tag_hmac(key_, offset);
    }
    std::atomic<std::uint8_t>& slot = slots_[offset];
    if (slot.load(std::memory_order_acquire) == kReady) {
        return HmacSha256(states_[offset]);
    }
    HmacSha256 fresh = tag_hmac(key_, offset);
    std::uint8_t expected = kEmpty;
    if (slot.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
        states_[offset] = fresh.key_states();
        slot.store(kReady, std::memory_order_release);
    }
    return fresh;
}

}  // namespace velmors
