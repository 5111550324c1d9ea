// The per-thread generator that draws each token's start row: ChaCha with 12 rounds,
// keyed from the operating system's randomness, and keyed afresh every 64 KiB of output
// and in a child process after fork.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "cipher/chacha.hpp"

namespace velmors {

// Fills `out` from the operating system's randomness source (getrandom, or /dev/urandom
// where the call is missing or a sandbox refuses it). Returns false if it cannot be read.
bool read_os_random(std::span<std::uint8_t> out) noexcept;

class ThreadRng {
public:
    static constexpr std::uint64_t kRekeyBlocks = 1024;

    // Where fresh keys come from; tests substitute a source that can fail.
    using EntropySource = bool (*)(std::span<std::uint8_t>) noexcept;

    explicit ThreadRng(EntropySource source = read_os_random) noexcept : source_(source) {}
    ThreadRng(const ThreadRng&) = delete;
    ThreadRng& operator=(const ThreadRng&) = delete;
    ~ThreadRng();

    // The next word of the stream. If fresh randomness is needed and cannot be read,
    // throws InternalFailure and leaves the generator as it was.
    std::uint32_t next_word();

    // A start row below kRowCount. On failure the generator is left as it was before the draw,
    // even if the draw had already taken its first word.
    std::uint32_t draw_start_row();

private:
    void refill();

    EntropySource source_;
    bool keyed_ = false;
    ChachaKey key_{};
    std::uint64_t counter_ = 0;
    std::uint64_t forks_when_keyed_ = 0;
    std::array<std::uint32_t, 64> buffer_{};
    std::size_t position_ = 64;
};

// This thread's generator, created on first use and released when the thread ends.
// Throws InternalFailure if it has already been released because the thread is ending.
ThreadRng& this_thread_generator();

// This thread's start row, from this_thread_generator(). Throws InternalFailure if the
// generator cannot be keyed or has already been released.
std::uint32_t draw_thread_start_row();

}  // namespace velmors
