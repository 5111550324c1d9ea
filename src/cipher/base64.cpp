#include "cipher/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "cipher/base64_x86.hpp"
#include "platform/cpu_features.hpp"

namespace velmors {
namespace {

// Every 12-bit value as its two symbols, so one lookup yields two output chars.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i][0] = kBase64Alphabet[i >> 6];
        table[i][1] = kBase64Alphabet[i & 63];
    }
    return table;
}();

// Decoding: one table per position in a group holds the symbol's value already
// shifted into place, so a group is four lookups ORed together. Non-symbols (and
// "=", which is handled by shape, never by value) map to a bit above the 24 data
// bits; ORing every group into one word and testing that bit once replaces a branch
// per character.
constexpr std::uint32_t kInvalid = 0x01000000;

constexpr std::array<std::uint32_t, 256> make_decode_table(int shift) {
    std::array<std::uint32_t, 256> table{};
    table.fill(kInvalid);
    for (std::uint32_t v = 0; v < 64; ++v) {
        table[static_cast<unsigned char>(kBase64Alphabet[v])] = v << shift;
    }
    return table;
}

constexpr auto kDecode0 = make_decode_table(18);
constexpr auto kDecode1 = make_decode_table(12);
constexpr auto kDecode2 = make_decode_table(6);
constexpr auto kDecode3 = make_decode_table(0);

inline std::size_t at(const char* p, std::size_t i) noexcept {
    return static_cast<unsigned char>(p[i]);
}

inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
    }
    return v;
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap32(v);
    }
    std::memcpy(p, &v, sizeof v);
}

#if defined(__x86_64__)

bool use_ssse3() noexcept {
    static const bool enabled = !portable_forced() && cpu_features().ssse3;
    return enabled;
}

bool use_avx512() noexcept {
    static const bool enabled = !portable_forced() && cpu_features().avx512_bytes;
    return enabled;
}

#endif

inline void put_pair(char* out, std::uint64_t twelve_bits) noexcept {
    std::memcpy(out, kPairs[static_cast<std::size_t>(twelve_bits & 0xFFF)].data(), 2);
}

// Encodes every whole 3-byte group of in; returns where the output stopped.
char* encode_groups(std::span<const std::uint8_t> in, char* out) noexcept {
    const std::uint8_t* p = in.data();
    std::size_t left = in.size();
#if defined(__x86_64__)
    if (left >= 48 && use_avx512()) {
        out = base64_x86::encode_groups_avx512(p, left, out);
    }
    if (left >= 16 && use_ssse3()) {
        out = base64_x86::encode_groups_ssse3(p, left, out);
    }
#endif
    // Six bytes per step from one 8-byte load (the top 48 bits), while the load
    // stays inside the input.
    while (left >= 8) {
        const std::uint64_t w = load_be64(p);
        put_pair(out, w >> 52);
        put_pair(out + 2, w >> 40);
        put_pair(out + 4, w >> 28);
        put_pair(out + 6, w >> 16);
        p += 6;
        left -= 6;
        out += 8;
    }
    while (left >= 3) {
        const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        put_pair(out, v >> 12);
        put_pair(out + 2, v);
        p += 3;
        left -= 3;
        out += 4;
    }
    return out;
}

// Symbols for the final 1 or 2 bytes (2 or 3 symbols); returns the end of them.
char* encode_tail(std::span<const std::uint8_t> in, char* out) noexcept {
    const std::size_t rest = in.size() % 3;
    if (rest == 0) {
        return out;
    }
    const std::uint8_t* p = in.data() + (in.size() - rest);
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
    *out++ = kBase64Alphabet[v >> 18];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    if (rest == 2) {
        *out++ = kBase64Alphabet[(v >> 6) & 63];
    }
    return out;
}

inline std::uint32_t group_value(const char* p) noexcept {
    return kDecode0[at(p, 0)] | kDecode1[at(p, 1)] | kDecode2[at(p, 2)] | kDecode3[at(p, 3)];
}

// Decodes `groups` whole 4-symbol groups into 3 bytes each and returns the OR of
// their values, for the caller's single kInvalid test. While more output follows
// the groups, each group is stored as 4 bytes, the 4th being overwritten later.
std::uint32_t decode_groups(const char* p, std::size_t groups, std::uint8_t* out,
                            bool more_output) noexcept {
    std::uint32_t seen = 0;
    const std::size_t wide = (more_output || groups == 0) ? groups : groups - 1;
    for (std::size_t g = 0; g < wide; ++g) {
        const std::uint32_t v = group_value(p);
        seen |= v;
        store_be32(out, v << 8);
        p += 4;
        out += 3;
    }
    if (wide < groups) {
        const std::uint32_t v = group_value(p);
        seen |= v;
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
    }
    return seen;
}

// A final partial group of 2 or 3 symbols. Its last symbol carries 4 or 2 bits that
// belong to no byte; they must be zero, otherwise several texts would decode to the
// same bytes.
bool decode_tail(const char* p, std::size_t symbols, std::uint8_t* out) noexcept {
    std::uint32_t v = kDecode0[at(p, 0)] | kDecode1[at(p, 1)];
    if (symbols == 2) {
        out[0] = static_cast<std::uint8_t>(v >> 16);
        return (v & (kInvalid | 0xF000)) == 0;
    }
    v |= kDecode2[at(p, 2)];
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    return (v & (kInvalid | 0xC0)) == 0;
}

// Shared by both variants once the shape is known: `groups` whole groups followed by
// a partial group of `tail` symbols (0, 2 or 3).
bool decode_body(const char* p, std::size_t groups, std::size_t tail, std::uint8_t* out) noexcept {
    bool symbols_ok = true;
#if defined(__x86_64__)
    // Each vector engine only when it has a step to take: their set-up costs more than
    // a short text (a tag, a small token's body) takes in the scalar loop.
    if (groups >= 16 && use_avx512()) {
        symbols_ok = base64_x86::decode_groups_avx512(p, groups, out);
    }
    if (groups >= 6 && use_ssse3()) {
        symbols_ok = base64_x86::decode_groups_ssse3(p, groups, out) && symbols_ok;
    }
#endif
    const std::uint32_t seen = decode_groups(p, groups, out, tail != 0);
    const bool tail_ok = tail == 0 || decode_tail(p + 4 * groups, tail, out + 3 * groups);
    return symbols_ok && (seen & kInvalid) == 0 && tail_ok;
}

}  // namespace

std::size_t padded_encoded_size(std::size_t n) noexcept {
    return n / 3 * 4 + (n % 3 != 0 ? 4 : 0);
}

std::size_t unpadded_encoded_size(std::size_t n) noexcept {
    return n / 3 * 4 + (n % 3 != 0 ? n % 3 + 1 : 0);
}

void encode_padded(std::span<const std::uint8_t> in, char* out) noexcept {
    out = encode_tail(in, encode_groups(in, out));
    const std::size_t rest = in.size() % 3;
    if (rest != 0) {
        std::memset(out, '=', 3 - rest);  // "==" after 2 symbols, "=" after 3
    }
}

void encode_unpadded(std::span<const std::uint8_t> in, char* out) noexcept {
    encode_tail(in, encode_groups(in, out));
}

std::optional<std::size_t> padded_decoded_size(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (n % 4 != 0) {
        return std::nullopt;
    }
    if (n == 0) {
        return 0;
    }
    const std::size_t full = n / 4 * 3;
    if (text[n - 1] != '=') {
        return full;
    }
    if (text[n - 2] != '=') {
        return full - 1;
    }
    if (text[n - 3] == '=') {
        return std::nullopt;  // three or more "=": no group can end that way
    }
    return full - 2;
}

std::optional<std::size_t> unpadded_decoded_size(std::string_view text) noexcept {
    const std::size_t rest = text.size() % 4;
    if (rest == 1) {
        return std::nullopt;  // a lone symbol holds only 6 bits, not a byte
    }
    return text.size() / 4 * 3 + (rest != 0 ? rest - 1 : 0);
}

bool decode_padded(std::string_view text, std::uint8_t* out) noexcept {
    if (!padded_decoded_size(text)) {
        return false;
    }
    const std::size_t n = text.size();
    if (n == 0) {
        return true;
    }
    // The shape check above leaves the last group with 0, 1 or 2 trailing "=";
    // every other "=" is not a symbol and fails in the table lookup.
    std::size_t tail = 0;
    if (text[n - 1] == '=') {
        tail = text[n - 2] == '=' ? 2 : 3;
    }
    const std::size_t groups = tail == 0 ? n / 4 : n / 4 - 1;
    return decode_body(text.data(), groups, tail, out);
}

bool decode_unpadded(std::string_view text, std::uint8_t* out) noexcept {
    if (!unpadded_decoded_size(text)) {
        return false;
    }
    return decode_body(text.data(), text.size() / 4, text.size() % 4, out);
}

}  // namespace velmors
