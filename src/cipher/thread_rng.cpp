#include "cipher/thread_rng.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include "cipher/bounded_draw.hpp"
#include "cipher/row_set.hpp"
#include "error/check.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {
namespace {

bool read_urandom(std::span<std::uint8_t> out) noexcept {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == out.size();
}

}  // namespace

bool read_os_random(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got >= 0) {
            done += static_cast<std::size_t>(got);  // a short read just continues
        } else if (errno == EINTR) {
            continue;
        } else if (errno == ENOSYS || errno == EPERM) {
            // Missing from the kernel, or refused by a sandbox (seccomp policies answer
            // EPERM for calls they do not know): /dev/urandom gives the same bytes.
            return read_urandom(out.subspan(done));
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// How many forks lie between this process and the one its generators were first keyed
// in. A child process starts with copies of its parent's generators, which it must never
// continue: a generator keyed under another count keys itself afresh before its next
// word. Only a fork changes the count, in the child, while it has a single thread.
std::atomic<std::uint64_t> fork_count{0};

void count_fork_in_child() { fork_count.fetch_add(1, std::memory_order_relaxed); }

// Registers the fork handler once per process; false if the system refused it.
bool fork_handler_registered() noexcept {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;
    return registered;
}

}  // namespace

ThreadRng::~ThreadRng() {
    secure_wipe(key_);
    secure_wipe(buffer_);
}

void ThreadRng::refill() {
    const std::uint64_t forks = fork_count.load(std::memory_order_relaxed);
    if (!keyed_ || counter_ >= kRekeyBlocks || forks != forks_when_keyed_) {
        // Without the handler a child could not tell it had been forked.
        check(fork_handler_registered(), "could not register the generator's fork handler");
        std::array<std::uint8_t, 32> fresh;
        if (!source_(fresh)) {
            throw InternalFailure("failed to read the operating system's randomness");
        }
        for (std::size_t i = 0; i < key_.size(); ++i) {
            key_[i] = std::uint32_t{fresh[4 * i]} | std::uint32_t{fresh[4 * i + 1]} << 8 |
                      std::uint32_t{fresh[4 * i + 2]} << 16 | std::uint32_t{fresh[4 * i + 3]} << 24;
        }
        secure_wipe(fresh);
        keyed_ = true;
        counter_ = 0;
        forks_when_keyed_ = forks;
    }
    chacha_four_blocks(key_, counter_, kChacha12DoubleRounds, buffer_);
    counter_ += 4;
    position_ = 0;
}

std::uint32_t ThreadRng::next_word() {
    if (position_ == buffer_.size() || forks_when_keyed_ != fork_count.load(std::memory_order_relaxed)) [[unlikely]] {
        refill();  // changes nothing when it throws
    }
    return buffer_[position_++];
}

std::uint32_t ThreadRng::draw_start_row() {
    // A draw that fails on its second word has already taken its first; putting the
    // position back restores the whole state, since a failed refill changes nothing.
    const std::size_t position = position_;
    try {
        return draw_below(*this, static_cast<std::uint32_t>(kRowCount));
    } catch (...) {
        position_ = position;
        throw;
    }
}

namespace {

enum class SlotState : std::uint8_t { Unused, Live, Released };

// Trivially destructible, so it stays readable while the thread's other thread-local
// objects are being destroyed.
thread_local SlotState slot_state = SlotState::Unused;

struct ThreadSlot {
    ThreadRng generator;
    ThreadSlot() noexcept { slot_state = SlotState::Live; }
    ~ThreadSlot() { slot_state = SlotState::Released; }
};

}  // namespace

ThreadRng& this_thread_generator() {
    check(slot_state != SlotState::Released, "the thread's random generator has already been released");
    thread_local ThreadSlot slot;
    return slot.generator;
}

std::uint32_t draw_thread_start_row() { return this_thread_generator().draw_start_row(); }

}  // namespace velmors
