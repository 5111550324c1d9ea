// Key material is wiped when the object holding it is released: the object's 64-bit key
// and its tag key states (MacKeys), the ChaCha key and keystream the row set is drawn from
// (TableRng), the start-row generator's key and words (ThreadRng), the row set itself, and
// the scratch each row set engine builds it in. Each object lives in storage of the
// test's own, which is read once the destructor has run, or is looked at by its own
// deallocation function; a build runs on a thread whose stack is the test's.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "support/engines.hpp"
#include "cipher/mac_keys.hpp"
#include "cipher/row_set.hpp"
#include "cipher/table_rng.hpp"
#include "cipher/thread_rng.hpp"

namespace velmors {
namespace {

template <typename T>
struct Storage {
    alignas(T) std::array<unsigned char, sizeof(T)> bytes{};
};

std::size_t nonzero_bytes(std::span<const unsigned char> bytes) {
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; }));
}

bool contains_key(std::span<const unsigned char> bytes, std::uint64_t key) {
    unsigned char pattern[sizeof key];
    std::memcpy(pattern, &key, sizeof key);
    return std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern)) != bytes.end();
}

constexpr std::uint64_t kKey = 0x0123456789ABCDEFULL;

TEST(Wipe, MacKeysLeaveNeitherKeyNorStates) {
    // Every offset's states kept, or only a few (the other slots never written).
    std::vector<std::uint64_t> every(MacKeys::kCachedOffsets);
    std::iota(every.begin(), every.end(), std::uint64_t{0});
    const std::vector<std::uint64_t> few = {0, 3, 50, MacKeys::kCachedOffsets - 1};
    for (const std::vector<std::uint64_t>& used : {every, few}) {
        Storage<MacKeys> storage;
        auto* keys = new (storage.bytes.data()) MacKeys(kKey);
        for (std::uint64_t offset : used) keys->hmac(offset);
        ASSERT_TRUE(contains_key(storage.bytes, kKey));
        // Two 32-byte hash states per offset used.
        ASSERT_GT(nonzero_bytes(storage.bytes), 32 * used.size());
        keys->~MacKeys();
        EXPECT_FALSE(contains_key(storage.bytes, kKey));
        // What may stay: one state byte per offset used, none of it derived from the key.
        EXPECT_LE(nonzero_bytes(storage.bytes), used.size());
    }
}

TEST(Wipe, TableRngLeavesNeitherChachaKeyNorKeystream) {
    Storage<TableRng> storage;
    auto* generator = new (storage.bytes.data()) TableRng(kKey);
    for (int i = 0; i < 100; ++i) generator->next_word();
    ASSERT_GT(nonzero_bytes(storage.bytes), 200u);
    generator->~TableRng();
    // What may stay: the block counter and the position, 16 bytes.
    EXPECT_LE(nonzero_bytes(storage.bytes), 16u);
}

TEST(Wipe, ThreadRngLeavesNeitherKeyNorWords) {
    Storage<ThreadRng> storage;
    auto* generator = new (storage.bytes.data()) ThreadRng();
    for (int i = 0; i < 10; ++i) generator->draw_start_row();
    ASSERT_GT(nonzero_bytes(storage.bytes), 200u);
    generator->~ThreadRng();
    // What may stay: the entropy source, the flags, counters and position, 40 bytes.
    EXPECT_LE(nonzero_bytes(storage.bytes), 40u);
}

// Heap objects whose deallocation function copies what they hold at that moment.
struct Secret {
    std::array<unsigned char, 64> bytes;

    static inline std::array<unsigned char, 64> at_release{};
    static void operator delete(void* object, std::size_t size) {
        std::memcpy(at_release.data(), object, at_release.size());
        ::operator delete(object, size);
    }
};

TEST(Wipe, RowSetOwnersZeroWhatTheyReleaseAlsoThroughConst) {
    // The deleter the row set's owners use, on objects that can be looked at.
    using Deleter = RowSetOwner::deleter_type;
    Secret::at_release.fill(0xAA);
    std::unique_ptr<Secret, Deleter> writable(new Secret);
    writable->bytes.fill(0x5C);
    writable.reset();
    EXPECT_EQ(nonzero_bytes(Secret::at_release), 0u);

    Secret::at_release.fill(0xAA);
    auto* made = new Secret;
    made->bytes.fill(0x5C);
    std::unique_ptr<const Secret, Deleter> viewed(made);
    viewed.reset();
    EXPECT_EQ(nonzero_bytes(Secret::at_release), 0u);
}

// Whether 256 entries in a row, `stride` bytes apart, hold every byte value once: where
// a permutation of a row is laid out contiguously (stride 1), as the low bytes of 16-bit
// entries (2), or interleaved with the other rows of a group of eight (8, and 16 for
// 16-bit entries).
bool holds_permutation(std::span<const unsigned char> bytes, std::size_t stride) {
    for (std::size_t first = 0; first < stride; ++first) {
        std::array<std::size_t, 256> count{};
        std::size_t distinct = 0;
        std::size_t length = 0;
        for (std::size_t at = first; at < bytes.size(); at += stride, ++length) {
            if (count[bytes[at]]++ == 0) ++distinct;
            if (length >= 256 && --count[bytes[at - 256 * stride]] == 0) --distinct;
            if (distinct == 256) return true;
        }
    }
    return false;
}

struct Build {
    RowSetEngine engine;
    std::array<std::uint8_t, 256> last_row_forward;
};

void* build_and_release(void* argument) {
    auto& build = *static_cast<Build*>(argument);
    const RowSetOwner set = build_row_set(build.engine, kKey, 7);
    std::copy(set->rows.back().forward.begin(), set->rows.back().forward.end(), build.last_row_forward.begin());
    return nullptr;
}

TEST(Wipe, RowSetBuildsLeaveNoPermutationOnTheStack) {
    constexpr std::size_t kStackBytes = 512 * 1024;
    constexpr std::size_t kStrides[] = {1, 2, 8, 16};
    for (RowSetEngine engine : testing::kRowSetEngines) {
        if (!engine_available(engine)) continue;
        SCOPED_TRACE(testing::engine_name(engine));
        struct alignas(4096) Stack {
            unsigned char bytes[kStackBytes];
        };
        const auto stack = std::make_unique<Stack>();
        std::fill_n(stack->bytes, kStackBytes, 0xA5);
        const std::span<const unsigned char> used(stack->bytes);

        Build build{engine, {}};
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstack(&attributes, stack->bytes, kStackBytes), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, build_and_release, &build), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        pthread_attr_destroy(&attributes);

        // The search finds a row where there is one: the last row, in a buffer of its own.
        std::array<unsigned char, 1024> probe{};
        std::copy(build.last_row_forward.begin(), build.last_row_forward.end(), probe.begin() + 300);
        ASSERT_TRUE(holds_permutation(probe, 1));
        for (std::size_t stride : kStrides) EXPECT_FALSE(holds_permutation(used, stride)) << "stride " << stride;
    }
}

}  // namespace
}  // namespace velmors
