#include "cipher/utf8.hpp"

#include <array>
#include <cstring>

#include "cipher/cpu_features.hpp"
#include "error/check.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORS_SSSE3 __attribute__((target("ssse3")))
#define VELMORS_AVX2 __attribute__((target("avx2")))
#endif

namespace velmors {
namespace {

// What a byte >= 0x80 allows when it leads: the sequence length (0: it cannot lead)
// and the range of the second byte, as its lowest value and number of values. Third
// and fourth bytes are always 80..BF; the narrowed second-byte ranges are what
// exclude overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
// Bytes that cannot lead get an empty range, so the second-byte test rejects them
// without a test of their own. ASCII bytes never reach the table.
struct Lead {
    std::uint8_t length;
    std::uint8_t low;
    std::uint8_t count;
};

constexpr auto kLeads = [] {
    std::array<Lead, 256> table{};  // everything else: {0, 0, 0}
    for (std::size_t b = 0xC2; b <= 0xDF; ++b) table[b] = {2, 0x80, 0x40};
    for (std::size_t b = 0xE1; b <= 0xEF; ++b) table[b] = {3, 0x80, 0x40};
    for (std::size_t b = 0xF1; b <= 0xF3; ++b) table[b] = {4, 0x80, 0x40};
    table[0xE0] = {3, 0xA0, 0x20};
    table[0xED] = {3, 0x80, 0x20};
    table[0xF0] = {4, 0x90, 0x30};
    table[0xF4] = {4, 0x80, 0x10};
    return table;
}();

inline bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

inline bool in_range(std::uint8_t second, Lead lead) noexcept {
    return static_cast<std::uint8_t>(second - lead.low) < lead.count;
}

// Index of the first byte >= 0x80 at or after i, or size when there is none.
inline std::size_t skip_ascii(const std::uint8_t* p, std::size_t i, std::size_t size) noexcept {
#if defined(__SSE2__)
    while (size - i >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        if (high_bits != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(high_bits));
        }
        i += 16;
    }
#else
    while (size - i >= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p + i, sizeof chunk);
        if ((chunk & 0x8080808080808080u) != 0) {
            break;  // the byte loop below finds which one
        }
        i += 8;
    }
#endif
    while (i < size && p[i] < 0x80) {
        ++i;
    }
    return i;
}

inline Utf8Fault invalid(std::size_t index, std::size_t length) noexcept {
    return {index, static_cast<std::uint8_t>(length)};
}

inline Utf8Fault incomplete(std::size_t index) noexcept { return {index, 0}; }

// One sequence led by p[0] >= 0x80 with only `rest` (< 4) bytes left: each byte is
// checked for presence before its value, so the fault is "incomplete" only when
// every byte present is allowed. nullopt: the sequence is complete and well formed.
std::optional<Utf8Fault> check_near_end(const std::uint8_t* p, std::size_t rest,
                                        std::size_t index) noexcept {
    const Lead& lead = kLeads[p[0]];
    if (lead.length == 0) {
        return invalid(index, 1);
    }
    if (rest < 2) {
        return incomplete(index);
    }
    if (!in_range(p[1], lead)) {
        return invalid(index, 1);
    }
    for (std::size_t k = 2; k < lead.length; ++k) {
        if (rest <= k) {
            return incomplete(index);
        }
        if (!is_continuation(p[k])) {
            return invalid(index, k);
        }
    }
    return std::nullopt;
}

// The first fault at or after i, which must be where a sequence starts.
std::optional<Utf8Fault> portable_fault_from(const std::uint8_t* p, std::size_t size,
                                             std::size_t i) noexcept {
    while (true) {
        i = skip_ascii(p, i, size);
        if (i == size) {
            return std::nullopt;
        }
        // Non-ASCII text comes in runs: stay here while sequences follow each other.
        do {
            if (size - i < 4) {
                if (const auto fault = check_near_end(p + i, size - i, i)) {
                    return fault;
                }
                i += kLeads[p[i]].length;
                continue;
            }
            // Away from the end all four bytes a sequence may need are present, so
            // only their values are tested. The length comes from the lead byte by
            // arithmetic rather than from the table, which keeps the table load off
            // the chain from one sequence to the next; the invalid leads it would
            // misjudge are caught by their empty second-byte range first.
            const std::uint8_t first = p[i];
            const std::size_t length = 2u + (first >= 0xE0) + (first >= 0xF0);
            const Lead& lead = kLeads[first];
            if (!in_range(p[i + 1], lead)) {
                return invalid(i, 1);  // also every byte that cannot lead
            }
            if (length >= 3 && !is_continuation(p[i + 2])) {
                return invalid(i, 2);
            }
            if (length == 4 && !is_continuation(p[i + 3])) {
                return invalid(i, 3);
            }
            i += length;
        } while (i < size && p[i] >= 0x80);
    }
}

#if defined(__x86_64__)

// The first fault, given that a block check found nothing wrong before `block`. The
// bytes before it are then well formed, except that the last sequence may run on
// into the block; that sequence starts at the last of the three bytes before the
// block that is not a continuation byte. When all three are continuation bytes they
// end a four-byte sequence and a new one starts at the block itself. Starting there
// keeps a fault late in a long text as cheap to locate as one near its start.
std::optional<Utf8Fault> fault_from_block(const std::uint8_t* p, std::size_t size,
                                          std::size_t block) noexcept {
    std::size_t start = block;
    for (std::size_t back = 1; back <= 3 && back <= block; ++back) {
        if (!is_continuation(p[block - back])) {
            start = block - back;
            break;
        }
    }
    return portable_fault_from(p, size, start);
}

constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);

// Block checks after Keiser and Lemire ("Validating UTF-8 In Less Than One
// Instruction Per Byte", 2021). Every way a byte can be wrong given the byte before
// it is named by one bit; three 16-entry tables, indexed by the high and low nibble
// of the byte before and the high nibble of the byte itself, give for each nibble
// value the bits of the rules whose range holds it, and ANDing the three lookups
// leaves exactly the bits of the rules the byte pair breaks. A rule's byte ranges
// must therefore be nibble ranges, and rules sharing a bit may differ in one nibble
// only.
constexpr std::uint8_t kTooShort = 1 << 0;
constexpr std::uint8_t kTooLong = 1 << 1;
constexpr std::uint8_t kOverlong3 = 1 << 2;
constexpr std::uint8_t kTooLarge = 1 << 3;
constexpr std::uint8_t kSurrogate = 1 << 4;
constexpr std::uint8_t kOverlong2 = 1 << 5;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // shared with F5..FF 80..8F, see below
constexpr std::uint8_t kTwoConts = 1 << 7;

// A continuation byte after a continuation byte is right exactly when it is the third
// or fourth byte of a sequence, which the pair tables cannot see; that is decided
// from the bytes two and three back instead, and flipped into kTwoConts. It has to
// be the top bit to match the mask that check produces.
static_assert(kTwoConts == 0x80);

// Each rule: its bit, then inclusive ranges of the earlier byte's high nibble, its
// low nibble, and the later byte's high nibble.
struct PairRule {
    std::uint8_t bit;
    std::uint8_t first_high_min, first_high_max;
    std::uint8_t first_low_min, first_low_max;
    std::uint8_t second_high_min, second_high_max;
};

constexpr PairRule kPairRules[] = {
    {kTooShort, 0xC, 0xF, 0x0, 0xF, 0x0, 0x7},   // a lead byte, then ASCII
    {kTooShort, 0xC, 0xF, 0x0, 0xF, 0xC, 0xF},   // a lead byte, then another lead
    {kTooLong, 0x0, 0x7, 0x0, 0xF, 0x8, 0xB},    // ASCII, then a continuation byte
    {kTwoConts, 0x8, 0xB, 0x0, 0xF, 0x8, 0xB},   // two continuation bytes
    {kOverlong2, 0xC, 0xC, 0x0, 0x1, 0x8, 0xB},  // C0 or C1 leading
    {kOverlong3, 0xE, 0xE, 0x0, 0x0, 0x8, 0x9},  // E0 80..9F
    {kSurrogate, 0xE, 0xE, 0xD, 0xD, 0xA, 0xB},  // ED A0..BF
    {kOverlong4, 0xF, 0xF, 0x0, 0x0, 0x8, 0x8},  // F0 80..8F
    {kOverlong4, 0xF, 0xF, 0x5, 0xF, 0x8, 0x8},  // F5..FF 80..8F, above U+10FFFF
    {kTooLarge, 0xF, 0xF, 0x4, 0xF, 0x9, 0xB},   // F4..FF 90..BF, above U+10FFFF
};

using NibbleTable = std::array<std::uint8_t, 16>;

struct PairTables {
    NibbleTable first_high, first_low, second_high;
};

constexpr PairTables kPairTables = [] {
    PairTables t{};
    for (const PairRule& r : kPairRules) {
        for (std::size_t n = r.first_high_min; n <= r.first_high_max; ++n) t.first_high[n] |= r.bit;
        for (std::size_t n = r.first_low_min; n <= r.first_low_max; ++n) t.first_low[n] |= r.bit;
        for (std::size_t n = r.second_high_min; n <= r.second_high_max; ++n) t.second_high[n] |= r.bit;
    }
    return t;
}();

// Subtracted with unsigned saturation from the last bytes of a block, this leaves
// something nonzero exactly when the block ends inside a sequence: a lead byte last,
// a three- or four-byte lead second to last, or a four-byte lead third to last.
constexpr auto kEndsInsideSequence = [] {
    std::array<std::uint8_t, 32> limits{};
    limits.fill(0xFF);
    limits[29] = 0xEF;
    limits[30] = 0xDF;
    limits[31] = 0xBF;
    return limits;
}();

// The first n < 16 bytes at p followed by zeros, as two little-endian words: the
// bytes are read with a few overlapping loads that stay inside the n bytes, rather
// than copied into a zeroed buffer, whose vector reload would stall waiting for the
// narrower stores of the copy.
struct PartialBlock {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

inline std::uint64_t load_u64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load_u32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline PartialBlock load_partial(const std::uint8_t* p, std::size_t n) noexcept {
    PartialBlock b;
    if (n >= 8) {
        // The last eight bytes, shifted down past the ones the first load has.
        b.low = load_u64(p);
        if (n > 8) b.high = load_u64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        b.low = load_u32(p) | ((load_u32(p + n - 4) >> (8 * (8 - n))) << 32);
    } else if (n > 0) {
        // p[n / 2] is the middle byte for n = 3 and repeats a neighbour otherwise.
        b.low = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
                std::uint64_t{p[n - 1]} << (8 * (n - 1));
    }
    return b;
}

VELMORS_SSSE3 inline __m128i load_partial16(const std::uint8_t* p, std::size_t n) noexcept {
    const PartialBlock b = load_partial(p, n);
    return _mm_set_epi64x(static_cast<long long>(b.high), static_cast<long long>(b.low));
}

VELMORS_SSSE3 inline __m128i load16(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VELMORS_SSSE3 inline bool any16(__m128i v) noexcept {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}

struct Ssse3Tables {
    __m128i first_high, first_low, second_high, ends_inside;
};

VELMORS_SSSE3 inline Ssse3Tables ssse3_tables() noexcept {
    return {load16(kPairTables.first_high.data()), load16(kPairTables.first_low.data()),
            load16(kPairTables.second_high.data()), load16(kEndsInsideSequence.data() + 16)};
}

// Nonzero bytes where `input` breaks a rule, given the 16 bytes before it.
VELMORS_SSSE3 inline __m128i block_errors_ssse3(__m128i input, __m128i previous,
                                                const Ssse3Tables& t) noexcept {
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i first_high =
        _mm_shuffle_epi8(t.first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
    const __m128i first_low = _mm_shuffle_epi8(t.first_low, _mm_and_si128(prev1, nibble));
    const __m128i second_high =
        _mm_shuffle_epi8(t.second_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble));
    const __m128i broken = _mm_and_si128(_mm_and_si128(first_high, first_low), second_high);
    // Top bit set where the byte two back is E0 or above, or the byte three back is
    // F0 or above: saturating subtraction moves those thresholds to 0x80.
    const __m128i third_or_fourth =
        _mm_and_si128(_mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(0x60)),
                                   _mm_subs_epu8(prev3, _mm_set1_epi8(0x70))),
                      _mm_set1_epi8(-128));
    return _mm_xor_si128(broken, third_or_fourth);
}

// Offset of the first 16-byte block in which a fault shows, or kNoFault. The bytes
// after the last whole block are checked padded with zeros: zeros are ASCII, so a
// sequence cut off by the end of the data shows as a fault there.
VELMORS_SSSE3 std::size_t first_faulty_block_ssse3(const std::uint8_t* p,
                                                   std::size_t size) noexcept {
    const Ssse3Tables t = ssse3_tables();
    const std::size_t whole = size - size % 16;
    __m128i previous = _mm_setzero_si128();
    std::size_t i = 0;
    while (i < whole) {
        const __m128i input = load16(p + i);
        if (_mm_movemask_epi8(input) == 0) {
            // ASCII breaks no rule by itself; it is only wrong where a sequence left
            // open by the previous block should have continued.
            if (any16(_mm_subs_epu8(previous, t.ends_inside))) {
                return i;
            }
            do {
                i += 16;
            } while (i < whole && _mm_movemask_epi8(load16(p + i)) == 0);
            previous = load16(p + i - 16);
            continue;
        }
        if (any16(block_errors_ssse3(input, previous, t))) {
            return i;
        }
        previous = input;
        i += 16;
    }
    const __m128i last = load_partial16(p + whole, size - whole);
    return any16(block_errors_ssse3(last, previous, t)) ? whole : kNoFault;
}

VELMORS_AVX2 inline __m256i load32(const std::uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VELMORS_AVX2 inline bool any32(__m256i v) noexcept { return _mm256_testz_si256(v, v) == 0; }

VELMORS_AVX2 inline __m256i both_lanes(const NibbleTable& table) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

struct Avx2Tables {
    __m256i first_high, first_low, second_high, ends_inside;
};

VELMORS_AVX2 inline Avx2Tables avx2_tables() noexcept {
    return {both_lanes(kPairTables.first_high), both_lanes(kPairTables.first_low),
            both_lanes(kPairTables.second_high), load32(kEndsInsideSequence.data())};
}

// As block_errors_ssse3, for 32 bytes. Byte shuffles and alignr work within each
// 128-bit lane, so the lookups need the tables in both lanes, and the bytes before
// each lane come from a vector holding the previous block's upper lane and this
// block's lower lane.
VELMORS_AVX2 inline __m256i block_errors_avx2(__m256i input, __m256i previous,
                                              const Avx2Tables& t) noexcept {
    const __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i first_high =
        _mm256_shuffle_epi8(t.first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i first_low = _mm256_shuffle_epi8(t.first_low, _mm256_and_si256(prev1, nibble));
    const __m256i second_high =
        _mm256_shuffle_epi8(t.second_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i broken =
        _mm256_and_si256(_mm256_and_si256(first_high, first_low), second_high);
    const __m256i third_or_fourth =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(0x60)),
                                         _mm256_subs_epu8(prev3, _mm256_set1_epi8(0x70))),
                         _mm256_set1_epi8(-128));
    return _mm256_xor_si256(broken, third_or_fourth);
}

// As first_faulty_block_ssse3, 32 bytes at a time.
VELMORS_AVX2 std::size_t first_faulty_block_avx2(const std::uint8_t* p, std::size_t size) noexcept {
    const Avx2Tables t = avx2_tables();
    const std::size_t whole = size - size % 32;
    __m256i previous = _mm256_setzero_si256();
    std::size_t i = 0;
    while (i < whole) {
        const __m256i input = load32(p + i);
        if (_mm256_movemask_epi8(input) == 0) {
            if (any32(_mm256_subs_epu8(previous, t.ends_inside))) {
                return i;
            }
            do {
                i += 32;
            } while (i < whole && _mm256_movemask_epi8(load32(p + i)) == 0);
            previous = load32(p + i - 32);
            continue;
        }
        if (any32(block_errors_avx2(input, previous, t))) {
            return i;
        }
        previous = input;
        i += 32;
    }
    const std::size_t rest = size - whole;
    const __m128i low = rest >= 16 ? load16(p + whole) : load_partial16(p + whole, rest);
    const __m128i high = rest > 16 ? load_partial16(p + whole + 16, rest - 16) : _mm_setzero_si128();
    const __m256i last = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return any32(block_errors_avx2(last, previous, t)) ? whole : kNoFault;
}

// The block engines: offset of the first block with a fault, or kNoFault.
std::size_t first_faulty_block(detail::Utf8Engine engine, const std::uint8_t* p,
                               std::size_t size) noexcept {
    return engine == detail::Utf8Engine::Avx2 ? first_faulty_block_avx2(p, size)
                                              : first_faulty_block_ssse3(p, size);
}

#endif

std::optional<Utf8Fault> find_fault([[maybe_unused]] detail::Utf8Engine engine,
                                    const std::uint8_t* p, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (engine != detail::Utf8Engine::Portable) {
        const std::size_t block = first_faulty_block(engine, p, size);
        if (block == kNoFault) {
            return std::nullopt;
        }
        return fault_from_block(p, size, block);
    }
#endif
    return portable_fault_from(p, size, 0);
}

bool is_valid([[maybe_unused]] detail::Utf8Engine engine, const std::uint8_t* p,
              std::size_t size) noexcept {
#if defined(__x86_64__)
    if (engine != detail::Utf8Engine::Portable) {
        return first_faulty_block(engine, p, size) == kNoFault;
    }
#endif
    return !portable_fault_from(p, size, 0).has_value();
}

detail::Utf8Engine default_engine() noexcept {
    static const detail::Utf8Engine engine = [] {
        const CpuFeatures& features = enabled_cpu_features();
        if (features.avx2) return detail::Utf8Engine::Avx2;
        if (features.ssse3) return detail::Utf8Engine::Ssse3;
        return detail::Utf8Engine::Portable;
    }();
    return engine;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes) noexcept {
    return find_fault(default_engine(), bytes.data(), bytes.size());
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    return is_valid(default_engine(), bytes.data(), bytes.size());
}

namespace detail {

bool utf8_engine_available(Utf8Engine engine) noexcept {
    switch (engine) {
        case Utf8Engine::Portable:
            return true;
        case Utf8Engine::Ssse3:
            return cpu_features().ssse3;
        case Utf8Engine::Avx2:
            return cpu_features().avx2;
    }
    return false;
}

Utf8Engine utf8_default_engine() noexcept { return default_engine(); }

std::optional<Utf8Fault> find_utf8_fault_with(Utf8Engine engine,
                                              std::span<const std::uint8_t> bytes) {
    check(utf8_engine_available(engine), "UTF-8 engine not supported by this CPU");
    return find_fault(engine, bytes.data(), bytes.size());
}

bool is_valid_utf8_with(Utf8Engine engine, std::span<const std::uint8_t> bytes) {
    check(utf8_engine_available(engine), "UTF-8 engine not supported by this CPU");
    return is_valid(engine, bytes.data(), bytes.size());
}

}  // namespace detail

std::string utf8_fault_message(const Utf8Fault& fault) {
    if (fault.length == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(fault.index);
    }
    return "invalid utf-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
           std::to_string(fault.index);
}

}  // namespace velmors
