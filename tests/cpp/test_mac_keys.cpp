// The per-object cache of tag key states gives exactly the tags computed from scratch,
// before and after it is filled, and under concurrent first use.
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/mac_keys.hpp"
#include "hmac/tag.hpp"

namespace velmors {
namespace {

Tag tag_via(const MacKeys& keys, std::uint64_t offset, std::string_view body) {
    HmacSha256 mac = keys.hmac(offset);
    mac.update(body);
    return mac.finish();
}

TEST(MacKeys, CachedAndFreshStatesGiveTheSameTags) {
    const std::uint64_t key = 0x0123456789abcdefULL;
    const MacKeys keys(key);
    const std::uint64_t offsets[] = {0, 1, 42, 99, 100, 12345, ~std::uint64_t{0}};
    for (int pass = 0; pass < 3; ++pass) {  // the first pass fills the cache
        for (std::uint64_t offset : offsets) {
            for (std::string_view body : {"", "AAAA", "ubXRlM8="}) {
                ASSERT_EQ(tag_via(keys, offset, body), compute_tag(key, offset, body))
                    << "pass " << pass << " offset " << offset;
            }
        }
    }
}

TEST(MacKeys, ConcurrentFirstUse) {
    const MacKeys keys(7);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&keys, &mismatches, t] {
            for (std::uint64_t offset = 0; offset < 100; ++offset) {
                mismatches[t] += tag_via(keys, offset, "body") != compute_tag(7, offset, "body");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace velmors
