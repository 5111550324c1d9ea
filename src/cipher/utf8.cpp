#include "cipher/utf8.hpp"

#include <array>
#include <cstring>

#include "cipher/utf8_x86.hpp"
#include "error/check.hpp"
#include "platform/cpu_features.hpp"
#include "platform/engine.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The block engines: offset of the first block with a fault, or kNoFault.
std::size_t first_faulty_block(Utf8Engine engine, const std::uint8_t* p, std::size_t size) noexcept {
    switch (engine) {
        case Utf8Engine::Avx512: return utf8_x86::first_faulty_block_avx512(p, size);
        case Utf8Engine::Avx2: return utf8_x86::first_faulty_block_avx2(p, size);
        default: return utf8_x86::first_faulty_block_ssse3(p, size);
    }
}

#endif

std::optional<Utf8Fault> find_fault([[maybe_unused]] Utf8Engine engine, const std::uint8_t* p,
                                    std::size_t size) noexcept {
#if defined(__x86_64__)
    if (engine != Utf8Engine::Portable) {
        const std::size_t block = first_faulty_block(engine, p, size);
        if (block == utf8_x86::kNoFault) {
            return std::nullopt;
        }
        return fault_from_block(p, size, block);
    }
#endif
    return portable_fault_from(p, size, 0);
}

bool is_valid([[maybe_unused]] Utf8Engine engine, const std::uint8_t* p, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (engine != Utf8Engine::Portable) {
        return first_faulty_block(engine, p, size) == utf8_x86::kNoFault;
    }
#endif
    return !portable_fault_from(p, size, 0).has_value();
}

// True when a short text is all ASCII, the usual case for small tokens, which a few
// word loads settle before any engine's set-up. Longer texts go to the engines.
bool short_and_ascii(const std::uint8_t* p, std::size_t size) noexcept {
    constexpr std::size_t kShort = 64;
    if (size > kShort) return false;
    std::uint64_t seen = 0;
    if (size >= 8) {
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            std::memcpy(&word, p + i, 8);
            seen |= word;
        }
        std::memcpy(&word, p + size - 8, 8);  // the last 8 bytes, overlapping the loop's
        seen |= word;
    } else {
        for (std::size_t i = 0; i < size; ++i) seen |= p[i];
    }
    return (seen & 0x8080808080808080u) == 0;
}

}  // namespace

bool engine_available(Utf8Engine engine) noexcept {
    switch (engine) {
        case Utf8Engine::Portable:
            return true;
        case Utf8Engine::Ssse3:
            return cpu_features().ssse3;
        case Utf8Engine::Avx2:
            return cpu_features().avx2;
        case Utf8Engine::Avx512:
            return cpu_features().avx512_bytes;
    }
    return false;
}

Utf8Engine default_utf8_engine() noexcept {
    static const Utf8Engine engine = fastest_available({Utf8Engine::Avx512, Utf8Engine::Avx2, Utf8Engine::Ssse3});
    return engine;
}

std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes) noexcept {
    if (short_and_ascii(bytes.data(), bytes.size())) return std::nullopt;
    return find_fault(default_utf8_engine(), bytes.data(), bytes.size());
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
    if (short_and_ascii(bytes.data(), bytes.size())) return true;
    return is_valid(default_utf8_engine(), bytes.data(), bytes.size());
}

std::optional<Utf8Fault> find_utf8_fault(Utf8Engine engine, std::span<const std::uint8_t> bytes) {
    check(engine_available(engine), "UTF-8 engine not supported by this CPU");
    return find_fault(engine, bytes.data(), bytes.size());
}

bool is_valid_utf8(Utf8Engine engine, std::span<const std::uint8_t> bytes) {
    check(engine_available(engine), "UTF-8 engine not supported by this CPU");
    return is_valid(engine, bytes.data(), bytes.size());
}

std::string utf8_fault_message(const Utf8Fault& fault) {
    if (fault.length == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(fault.index);
    }
    return "invalid utf-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
           std::to_string(fault.index);
}

}  // namespace velmors
