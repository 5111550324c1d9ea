#include "cipher/mac_keys.hpp"

#include "hmac/tag.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {

MacKeys::~MacKeys() {
    // Only the slots some call has started to fill ever held key states; an object
    // dropped soon after construction has none to wipe.
    for (std::size_t i = 0; i < kCachedOffsets; ++i) {
        if (slots_[i].load(std::memory_order_relaxed) != kEmpty) secure_wipe(states_[i]);
    }
    secure_wipe(key_);
}

HmacSha256 MacKeys::hmac(std::uint64_t offset) const noexcept {
    if (offset >= kCachedOffsets) {
        return tag_hmac(key_, offset);
    }
    HmacKeyStates scratch;
    HmacSha256 mac(states(offset, scratch));
    secure_wipe(scratch);
    return mac;
}

const HmacKeyStates& MacKeys::states(std::uint64_t offset, HmacKeyStates& scratch) const noexcept {
    std::atomic<std::uint8_t>& slot = slots_[offset];
    if (slot.load(std::memory_order_acquire) == kReady) [[likely]] {
        return states_[offset];
    }
    scratch = tag_hmac(key_, offset).key_states();
    std::uint8_t expected = kEmpty;
    if (slot.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
        states_[offset] = scratch;
        slot.store(kReady, std::memory_order_release);
    }
    return scratch;
}

}  // namespace velmors
