// Checks, under valgrind's memcheck, that the tag comparison never branches on and never
// indexes memory with the bytes it compares. The secret inputs are marked undefined
// (their values stay as they are); memcheck then reports any conditional jump or address
// computed from them. The only value allowed to become known is the verdict, which
// tags_equal passes through declassify() (VELMORS_CONSTTIME_CHECK makes that mark it
// defined). Run as `valgrind --error-exitcode=1 check_tags MODE`:
//
//   tags_equal        the comparison itself, on equal tags and tags differing anywhere
//   verify_tag        the whole tag check with the object's key secret: HMAC-SHA-256
//                     of the body under the key, then the comparison
//   open_token        the path decrypt takes: the object's tag keys (their cached
//                     states for offsets 0..99 and the uncached ones beyond) made from
//                     a secret key, and tokens opened with them
//   leaky-early-exit  controls: comparisons that do leak, which memcheck must report,
//   leaky-memcmp      so a clean run above means something
//   leaky-lookup
//
// Every mode also checks each verdict is right, so a comparison that was optimised
// into something else cannot pass by saying nothing.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include "cipher/mac_keys.hpp"
#include "cipher/tag_text.hpp"
#include "cipher/token.hpp"
#include "hmac/constant_time.hpp"
#include "support/tokens.hpp"

namespace {

using velmors::Tag;

template <typename T>
void make_secret(T& object) {
    VALGRIND_MAKE_MEM_UNDEFINED(&object, sizeof object);
}

// The controls leak in three ways memcheck must see: a data-dependent exit, a library
// comparison that stops at the first difference, and a table indexed by secret bytes.
// Each declassifies its own verdict the same way tags_equal does, so only the leak
// inside is reported.
bool leaky_early_exit(const Tag& a, const Tag& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

int (*volatile library_memcmp)(const void*, const void*, std::size_t) = std::memcmp;

bool leaky_memcmp(const Tag& a, const Tag& b) {
    const int order = library_memcmp(a.data(), b.data(), a.size());
    return velmors::declassify(order == 0 ? 1u : 0u) != 0;
}

constexpr auto kScramble = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 167 + 13);
    return table;
}();

bool leaky_lookup(const Tag& a, const Tag& b) {
    std::uint32_t differences = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differences |= std::uint32_t{kScramble[a[i]]} ^ std::uint32_t{kScramble[b[i]]};
    }
    return velmors::declassify(differences == 0 ? 1u : 0u) != 0;
}

// Pairs of tags that are equal, differ in one byte at the start, middle or end, differ
// in a single bit, or differ everywhere.
int run_comparison(const char* name, const std::function<bool(const Tag&, const Tag&)>& equal) {
    Tag base{};
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29));
    struct Case {
        std::size_t position;  // byte to change; size() for none
        std::uint8_t flip;
    };
    const Case cases[] = {{32, 0}, {0, 0xFF}, {1, 0x01}, {15, 0x80}, {31, 0x10}, {31, 0x01}};
    int wrong = 0;
    for (const Case& c : cases) {
        Tag expected = base;
        Tag actual = base;
        if (c.position < actual.size()) actual[c.position] ^= c.flip;
        const bool should_match = c.position >= actual.size();
        make_secret(expected);
        make_secret(actual);
        if (equal(expected, actual) != should_match) ++wrong;
    }
    Tag all_different = base;
    for (auto& b : all_different) b = static_cast<std::uint8_t>(~b);
    Tag expected = base;
    make_secret(expected);
    make_secret(all_different);
    if (equal(expected, all_different)) ++wrong;
    std::printf("%s: %zu comparisons, %d wrong\n", name, std::size(cases) + 1, wrong);
    return wrong == 0 ? 0 : 1;
}

using velmors::testing::tag_text;

// The key is the secret: the tag is computed from it, then compared with the given text.
int run_verify_tag() {
    const std::uint64_t key = 0x0123456789ABCDEFu;
    const std::uint64_t offset = 5;
    const std::string body = "ubXRlM8=";
    const std::string genuine = tag_text(key, offset, body);
    std::string first_changed = genuine;
    first_changed[0] = first_changed[0] == 'A' ? 'B' : 'A';
    std::string last_changed = genuine;
    last_changed[41] = last_changed[41] == 'A' ? 'B' : 'A';
    const std::string other_key = tag_text(key ^ 1, offset, body);
    struct Case {
        std::string_view tag;
        bool valid;
    };
    const Case cases[] = {{genuine, true}, {first_changed, false}, {last_changed, false}, {other_key, false}};
    int wrong = 0;
    for (const Case& c : cases) {
        std::uint64_t secret_key = key;
        make_secret(secret_key);
        if (velmors::verify_tag(secret_key, offset, body, c.tag) != c.valid) ++wrong;
    }
    std::printf("verify_tag: %zu checks, %d wrong\n", std::size(cases), wrong);
    return wrong == 0 ? 0 : 1;
}

// Each token is opened twice with the same keys: first filling the cached states of its
// offset (for offsets below 100), then reading them.
int run_open_token() {
    const std::uint64_t key = 0x0123456789ABCDEFu;
    const std::string body = "ubXRlM8=";
    const std::string genuine = "5." + body + "." + tag_text(key, 5, body);
    std::string changed = genuine;
    changed.back() = changed.back() == 'A' ? 'E' : 'A';
    struct Case {
        std::string token;
        bool valid;
    };
    const Case cases[] = {
        {genuine, true},
        {changed, false},
        {"5." + body + "." + tag_text(key ^ 1, 5, body), false},
        {"100.." + tag_text(key, 100, ""), true},  // beyond the cached offsets
        {"100.." + tag_text(key + 1, 100, ""), false},
    };
    int wrong = 0;
    for (const Case& c : cases) {
        std::uint64_t secret_key = key;
        make_secret(secret_key);
        const velmors::MacKeys keys(secret_key);
        for (int round = 0; round < 2; ++round) {
            if (velmors::open_token(keys, c.token).has_value() != c.valid) ++wrong;
        }
    }
    std::printf("open_token: %zu opens, %d wrong\n", 2 * std::size(cases), wrong);
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s tags_equal|verify_tag|open_token|leaky-early-exit|leaky-memcmp|leaky-lookup\n", argv[0]);
        return 2;
    }
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "%s: run this under valgrind --tool=memcheck; alone it checks nothing\n", argv[0]);
        return 2;
    }
    const std::string_view mode = argv[1];
    if (mode == "tags_equal") return run_comparison("tags_equal", velmors::tags_equal);
    if (mode == "verify_tag") return run_verify_tag();
    if (mode == "open_token") return run_open_token();
    if (mode == "leaky-early-exit") return run_comparison("leaky early exit", leaky_early_exit);
    if (mode == "leaky-memcmp") return run_comparison("leaky memcmp", leaky_memcmp);
    if (mode == "leaky-lookup") return run_comparison("leaky lookup", leaky_lookup);
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
