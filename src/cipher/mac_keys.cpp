#include "hmac/mac_keys.hpp"

#include "hmac/secure_wipe.hpp"
#include "hmac/tag.hpp"

namespace velmors {

MacKeys::~MacKeys() { secure_wipe(states_); }

HmacSha256 MacKeys::hmac(std::uint64_t offset) const noexcept {
    if (offset < kCachedOffsets) {
        std::atomic<std::uint8_t>& slot = slots_[offset];
        if (slot.load(std::memory_order_acquire) == kReady) {
            return HmacSha256(states_[offset]);
        }
        auto key_bytes = mac_key(key_, offset);
        HmacSha256 fresh(key_bytes);
        secure_wipe(key_bytes);
        std::uint8_t expected = kEmpty;
        if (slot.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            states_[offset] = fresh.key_states();
            slot.store(kReady, std::memory_order_release);
        }
        return fresh;
    }
    auto key_bytes = mac_key(key_, offset);
    HmacSha256 fresh(key_bytes);
    secure_wipe(key_bytes);
    return fresh;
}

}  // namespace velmors
