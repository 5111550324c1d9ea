// The deterministic word stream behind the row set: PCG32 expands the 64-bit key into
// a ChaCha20 key, and TableRng hands out that key's ChaCha20 keystream word by word.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/chacha.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {

// Eight PCG32 (XSH-RR) outputs from state = key; the state advances before each
// output, so the key itself is never output.
constexpr ChachaKey expand_seed(std::uint64_t key) noexcept {
    ChachaKey words{};
    std::uint64_t s = key;
    for (auto& word : words) {
        s = s * 6364136223846793005ULL + 11634580027462260723ULL;
        const auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
        const auto r = static_cast<unsigned>(s >> 59);
        word = static_cast<std::uint32_t>((x >> r) | (x << ((32 - r) & 31)));
    }
    return words;
}

class TableRng {
public:
    explicit TableRng(std::uint64_t key) noexcept : key_(expand_seed(key)) {}
    TableRng(const TableRng&) = delete;
    TableRng& operator=(const TableRng&) = delete;
    // The ChaCha key and its keystream are as good as the object's key.
    ~TableRng() {
        secure_wipe(key_);
        secure_wipe(buffer_);
    }

    // Word k of the ChaCha20 keystream (block k/16, word k%16), computed four blocks
    // at a time and only when first needed.
    std::uint32_t next_word() noexcept {
        if (position_ == buffer_.size()) [[unlikely]] {
            refill();
        }
        return buffer_[position_++];
    }

    // How many words have been handed out so far.
    std::uint64_t words_used() const noexcept {
        return counter_ * 16 - (buffer_.size() - position_);
    }

private:
    void refill() noexcept {
        chacha_four_blocks(key_, counter_, kChacha20DoubleRounds, buffer_);
        counter_ += 4;
        position_ = 0;
    }

    ChachaKey key_;
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, 64> buffer_{};
    std::size_t position_ = 64;
};

}  // namespace velmors
