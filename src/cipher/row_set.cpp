#include "cipher/row_set.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "cipher/chacha.hpp"
#include "cipher/cpu_features.hpp"
#include "cipher/index_chooser.hpp"
#include "cipher/table_rng.hpp"
#include "cipher/transpose_x86.hpp"
#include "error/check.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORS_AVX2 __attribute__((target("avx2")))
#define VELMORS_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi")))
#define VELMORS_INLINE __attribute__((always_inline)) inline
#endif

namespace velmors {
namespace {

// =================================================================================
// The straightforward construction, one row after another: shuffle the identity with
// a fresh chooser on the shared word stream, then read the permutation as a cycle.
// It needs nothing beyond standard C++ and is the definition the faster engines
// reproduce.

void build_portable(std::uint64_t key, std::uint8_t step, RowSet& set) {
    TableRng generator(key);
    // The shuffled permutation, written twice in a row so that the entries `step` places
    // after and before position k are cycle[k + step] and cycle[k + 256 - step].
    std::array<std::uint8_t, 512> cycle{};
    for (SubstitutionRow& row : set.rows) {
        // Position j still holds j when step j comes (earlier swaps only touch positions
        // below j), so exchanging perm[j] and perm[i] is a copy of perm[i] to j and a
        // store of j at i.
        IndexChooser chooser;
        for (std::uint32_t j = 0; j < 256; ++j) {
            const std::uint32_t i = chooser.next_index(generator);
            cycle[j] = cycle[i];
            cycle[i] = static_cast<std::uint8_t>(j);
        }
        std::copy_n(cycle.begin(), 256, cycle.begin() + 256);
        // forward[x] is the entry `step` places after x in the cycle, inverse[x] the
        // entry `step` places before it.
        for (std::size_t k = 0; k < 256; ++k) {
            const std::uint8_t x = cycle[k];
            row.forward[x] = cycle[k + step];
            row.inverse[x] = cycle[k + 256 - step];
        }
    }
}

#if defined(__x86_64__)

// =================================================================================
// The vector engines compute exactly what build_portable does, restructured:
//
// 1. The chunk schedule is the same for every row: a 256-entry shuffle draws one value
//    per chunk, at fixed positions with fixed bounds (kPlan). Only the drawn values,
//    and where each row starts in the word stream, differ.
// 2. A draw takes one word w, or two (w, w2) when the low half of w * bound lies above
//    2^32 - bound. Its value is always (w * bound + ((w2 * bound) >> 32)) >> 32 with
//    w2 the following word: when no second word is due, the low half is at most
//    2^32 - bound and the high half of w2 * bound at most bound - 1, so nothing
//    carries. Only the word count depends on that comparison.
// 3. The digits of a chunk value V below bound B (radices r_0, r_1, ..., least
//    significant first) come out of the fraction F = ceil(2^64 / B) * V mod 2^64 from
//    the top: the high half of F * r_top is the top digit and the low half the new F
//    (Lemire, Kaser and Kurz, "Faster remainder by direct computation"; exact because
//    V and B are below 2^32). Each digit is one multiplication, with no division
//    chain, and the radices are the same for all rows.
// 4. Rows go eight at a time, interleaved byte by byte (entry [position * 8 + row]):
//    the shuffle step of eight rows writes its eight sequential entries with one
//    store, and the vector code works on all eight rows at once.

struct Chunk {
    std::uint32_t first;     // shuffle position of the least significant digit
    std::uint32_t count;     // digits: radices first + 1 .. first + count
    std::uint32_t bound;     // their product
    std::uint64_t fraction;  // ceil(2^64 / bound)
};

constexpr std::size_t count_chunks() {
    std::size_t chunks = 0;
    for (std::uint32_t j = 1; j < 256; j += chunk_bound(j + 1).count) ++chunks;
    return chunks;
}

constexpr std::size_t kChunks = count_chunks();

constexpr std::array<Chunk, kChunks> kPlan = [] {
    std::array<Chunk, kChunks> plan{};
    std::uint32_t j = 1;  // position 0 always swaps with itself and draws nothing
    for (Chunk& chunk : plan) {
        const ChunkBound next = chunk_bound(j + 1);
        chunk = {j, next.count, next.bound, ~std::uint64_t{0} / next.bound + 1};
        j += next.count;
    }
    return plan;
}();

// The last chunk starts at position 255 with radix 256 (its higher digits go unused),
// so its digit is the low byte of the value.
static_assert(kPlan[kChunks - 1].first == 255);
static_assert(kChunks <= 64, "a row's second-word bits must fit one 64-bit word");

constexpr std::size_t kGroupRows = 8;
// Words a group can take at most (every draw taking two), plus the one more word a
// draw reads ahead.
constexpr std::size_t kGroupWords = kGroupRows * 2 * kChunks + 1;

// The drawn values of one row (values[c * stride] for chunk c), branching on each
// second word. The engines use it for the rare rows their chains cannot place.
// Returns the words taken.
inline std::size_t draw_row(const std::uint32_t* words, std::uint32_t* values, std::size_t stride) noexcept {
    std::size_t taken = 0;
    for (std::size_t c = 0; c < kChunks; ++c) {
        const std::uint64_t bound = kPlan[c].bound;
        const std::uint32_t* w = words + taken;
        const std::uint64_t first = w[0] * bound;
        values[c * stride] = static_cast<std::uint32_t>((first + ((w[1] * bound) >> 32)) >> 32);
        taken += static_cast<std::uint32_t>(first) > static_cast<std::uint32_t>(0 - bound) ? 2 : 1;
    }
    return taken;
}

// ---------------------------------------------------------------------------------
// The draw chain.
//
// Where a row's draws lie in the word stream is a serial chain: each draw's word
// count depends on the earlier ones. Branching on it mispredicts about eleven times
// per row; a data dependence through the load of the next word costs about ten
// cycles per draw. Instead, chunk c tests sixteen candidate
// first words at once (row start + c + kWindow[c] + 0..15, where kWindow follows the
// expected number of second words so far) and the chain only picks a bit from the
// mask: two instructions with a two-cycle dependence per chunk. A row whose count of
// second words leaves the windows (about one row in 180) is redone by draw_row.
//
// The chain keeps `offset`, the number of second words so far minus kWindow[c]. Bits
// 16..31 of the tested mask are set: once the offset leaves its window above, it keeps
// rising; once below, it reads zeros and keeps falling. So an offset that left its
// window is still outside one after the last chunk, and checking it there suffices.

constexpr std::array<std::uint32_t, kChunks> kWindow = [] {
    std::array<std::uint32_t, kChunks> window{};
    double expected = 0;  // second words expected before chunk c
    for (std::size_t c = 0; c < kChunks; ++c) {
        const double start = expected + 0.5 - 7;
        const std::uint32_t w = start < 0 ? 0 : static_cast<std::uint32_t>(start);
        window[c] = std::min(w, static_cast<std::uint32_t>(c));
        expected += static_cast<double>(kPlan[c].bound) / 4294967296.0;
    }
    return window;
}();

constexpr bool windows_fit() {
    // The chain needs windows that start at 0 and move by at most one per chunk.
    if (kWindow[0] != 0) return false;
    for (std::size_t c = 1; c < kChunks; ++c) {
        if (kWindow[c] < kWindow[c - 1] || kWindow[c] > kWindow[c - 1] + 1) return false;
    }
    // The AVX-512 value stage finds the words of eight chunks in a 32-word span.
    for (std::size_t c = 0; c + 7 < kChunks; c += 8) {
        if (kWindow[c + 7] - kWindow[c] > 8) return false;
    }
    return true;
}
static_assert(windows_fit());

// How far the window moves from chunk c to the next, negated, as the chain adds it.
template <std::size_t C>
constexpr std::int64_t kBack = -(static_cast<std::int64_t>(C + 1 < kChunks ? kWindow[C + 1] : kWindow[C]) -
                                 static_cast<std::int64_t>(kWindow[C]));

// A row whose chain ended with this offset (or less) stayed in its windows.
constexpr std::uint64_t kLastOffset = 16;

// Bounds and their negations as 32-bit words, read through a pointer the compiler
// cannot see through, so that each is broadcast straight from memory (one load)
// rather than built from an immediate (two instructions).
alignas(64) constexpr auto kBound32 = [] {
    std::array<std::uint32_t, 2 * kChunks> bounds{};
    for (std::size_t c = 0; c < kChunks; ++c) {
        bounds[2 * c] = kPlan[c].bound;
        bounds[2 * c + 1] = 0u - kPlan[c].bound;
    }
    return bounds;
}();

inline const std::uint32_t* bounds_in_memory() noexcept {
    const std::uint32_t* bounds = kBound32.data();
    asm("" : "+r"(bounds));
    return bounds;
}

// ---------------------------------------------------------------------------------
// The shuffle and the tables, shared by both vector engines.

// Eight rows' inside-out shuffles, interleaved: perm[k * 8 + r] is position k of row r,
// indices[j * 8 + r] the position row r exchanges with at step j.
VELMORS_AVX2 inline void shuffle_start(std::uint8_t* perm) noexcept {
    alignas(32) static constexpr auto kIdentity = [] {
        std::array<std::uint8_t, 256 * kGroupRows> identity{};
        for (std::size_t k = 0; k < identity.size(); ++k) identity[k] = static_cast<std::uint8_t>(k / kGroupRows);
        return identity;
    }();
    for (std::size_t k = 0; k < kIdentity.size(); k += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(perm + k),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(kIdentity.data() + k)));
    }
}

// Step j of the eight shuffles. Position j of every row still holds j; its new entries
// are gathered into a vector register and go in with one store, before the stores of
// j (which may land on position j itself).
VELMORS_AVX2 VELMORS_INLINE void shuffle_step(const std::uint8_t* indices, std::uint8_t* perm, std::size_t j) noexcept {
    const std::uint8_t* step = indices + j * kGroupRows;
    std::uint8_t* at[kGroupRows];
    for (std::size_t r = 0; r < kGroupRows; ++r) at[r] = perm + std::size_t{step[r]} * kGroupRows + r;
    __m128i moved = _mm_cvtsi32_si128(*at[0]);
    moved = _mm_insert_epi8(moved, *at[1], 1);
    moved = _mm_insert_epi8(moved, *at[2], 2);
    moved = _mm_insert_epi8(moved, *at[3], 3);
    moved = _mm_insert_epi8(moved, *at[4], 4);
    moved = _mm_insert_epi8(moved, *at[5], 5);
    moved = _mm_insert_epi8(moved, *at[6], 6);
    moved = _mm_insert_epi8(moved, *at[7], 7);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(perm + j * kGroupRows), moved);
    for (std::size_t r = 0; r < kGroupRows; ++r) *at[r] = static_cast<std::uint8_t>(j);
}

VELMORS_AVX2 inline void shuffle_group(const std::uint8_t* indices, std::uint8_t* perm) noexcept {
    shuffle_start(perm);
    for (std::size_t j = 1; j < 256; ++j) shuffle_step(indices, perm, j);
}

// Deriving a group's substitution rows takes three passes: the neighbours of every
// position (vector code), a scatter of them to the entries' values, and a split of
// the result into the two tables (vector code again). neighbours[k * 8 + r] holds the
// entries `step` places after and before position k of row r as its low and high byte;
// one 16-bit store to table[x] places both, and splitting the table into its low and
// high bytes afterwards halves the scattered stores, which bound this stage. All rows
// are scattered before any is split: the split reads whole vectors, which cannot take
// their bytes from scattered stores still on their way to the cache.
struct DeriveScratch {
    alignas(64) std::uint8_t perm[512 * kGroupRows];  // the shuffled positions, and a copy
    alignas(64) std::uint16_t neighbours[256 * kGroupRows];
    alignas(64) std::uint16_t tables[kGroupRows][256];
};

// Scatters 64 positions (from k on) of row r.
VELMORS_INLINE void scatter_neighbours(DeriveScratch& d, std::size_t r, std::size_t k) noexcept {
    std::uint16_t* table = d.tables[r];
    const std::uint8_t* perm = d.perm + k * kGroupRows + r;
    const std::uint16_t* neighbours = d.neighbours + k * kGroupRows + r;
#pragma GCC unroll 64
    for (std::size_t i = 0; i < 64; ++i) table[perm[i * kGroupRows]] = neighbours[i * kGroupRows];
}

// =================================================================================
// AVX2 engine: the keystream eight blocks at a time; digits with four rows per
// 256-bit register in 64-bit lanes. The values of a group sit in slot order kSlot[r]
// so that packing the two halves' digits yields row order.

constexpr std::size_t kSlot[kGroupRows] = {0, 1, 4, 5, 2, 3, 6, 7};

// The keystream, refilled in batches of sixteen blocks with what the next group may
// need.
class KeyStream {
public:
    explicit KeyStream(std::uint64_t key) noexcept : key_(expand_seed(key)) {}

    // kGroupWords words from the current position on.
    VELMORS_AVX2 const std::uint32_t* reserve_group() noexcept {
        if (end_ - position_ < kGroupWords) refill();
        return words_.data() + position_;
    }

    void advance(std::size_t count) noexcept { position_ += count; }

private:
    static constexpr std::size_t kBatch = 256;
    // A refill tops up to kGroupWords, rounded up to a whole batch.
    static constexpr std::size_t kCapacity = kGroupWords + kBatch - 1;

    VELMORS_AVX2 void refill() noexcept {
        const std::size_t kept = end_ - position_;
        std::memmove(words_.data(), words_.data() + position_, kept * sizeof(std::uint32_t));
        position_ = 0;
        end_ = kept;
        const std::size_t words = (kGroupWords - kept + kBatch - 1) / kBatch * kBatch;
        chacha_keystream(ChachaWidth::Eight, key_, counter_, kChacha20DoubleRounds,
                         std::span<std::uint32_t>(words_.data() + end_, words));
        counter_ += words / 16;
        end_ += words;
    }

    ChachaKey key_;
    std::uint64_t counter_ = 0;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    alignas(64) std::array<std::uint32_t, kCapacity> words_;
};

// One chunk of the chain, with a chunk's sixteen candidates in two 256-bit registers.
// The drawn value is computed on the way, at the offset the chain has reached (for a
// row that leaves its windows the values are redone).
template <std::size_t C>
VELMORS_AVX2 VELMORS_INLINE void chain_chunk_avx2(const std::uint32_t* words, const std::uint32_t* bounds,
                                                  std::uint64_t& offset, std::uint32_t* values) noexcept {
    const __m256i bound = _mm256_set1_epi32(static_cast<int>(bounds[2 * C]));
    // Unsigned comparison through a sign flip.
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(bounds[2 * C + 1] ^ 0x80000000u));
    const std::uint32_t* candidates = words + C + kWindow[C];
    const __m256i low0 = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(candidates)), bound);
    const __m256i low1 = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(candidates + 8)), bound);
    const auto bits0 = static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_xor_si256(low0, flip), limit))));
    const auto bits1 = static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_xor_si256(low1, flip), limit))));
    const std::uint64_t mask = bits0 | (bits1 << 8) | 0xFFFF0000u;
    constexpr std::uint64_t b = kPlan[C].bound;
    const std::uint32_t* w = candidates + (offset & 15);
    values[C * kGroupRows] = static_cast<std::uint32_t>((w[0] * b + ((w[1] * b) >> 32)) >> 32);
    // offset += (bit `offset` of mask) - (window move)
    asm("btq %[o], %[m]\n\t"
        "adcq %[s], %[o]"
        : [o] "+r"(offset)
        : [m] "r"(mask), [s] "i"(kBack<C>)
        : "cc");
}

template <std::size_t... C>
VELMORS_AVX2 VELMORS_INLINE std::uint64_t chain_row_avx2(const std::uint32_t* words, std::uint32_t* values,
                                                         std::index_sequence<C...>) noexcept {
    const std::uint32_t* bounds = bounds_in_memory();
    std::uint64_t offset = 0;
    (chain_chunk_avx2<C>(words, bounds, offset, values), ...);
    return offset;
}

// Byte 4 of each 64-bit lane (where a digit sits after a multiplication) of the rows in
// slots 0-3 and 4-7, gathered into bytes 0..7 in row order.
VELMORS_AVX2 inline __m128i gather_digits(__m256i low_slots, __m256i high_slots) noexcept {
    const __m256i take_low = _mm256_setr_epi8(4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i take_high = _mm256_setr_epi8(-1, -1, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i both = _mm256_or_si256(_mm256_shuffle_epi8(low_slots, take_low),
                                         _mm256_shuffle_epi8(high_slots, take_high));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0)));
}

template <std::size_t C, std::size_t T>
VELMORS_AVX2 VELMORS_INLINE void digit_avx2(__m256i (&low)[2], __m256i (&high)[2], std::uint8_t* indices) noexcept {
    constexpr std::uint32_t j = kPlan[C].first + static_cast<std::uint32_t>(T);
    const __m256i radix = _mm256_set1_epi64x(j + 1);
    __m256i top[2];
    for (std::size_t h = 0; h < 2; ++h) {
        const __m256i product = _mm256_mul_epu32(low[h], radix);
        top[h] = _mm256_add_epi64(_mm256_mul_epu32(high[h], radix), _mm256_srli_epi64(product, 32));
        low[h] = product;
        high[h] = top[h];
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + j * kGroupRows), gather_digits(top[0], top[1]));
}

template <std::size_t C, std::size_t... T>
VELMORS_AVX2 VELMORS_INLINE void chunk_digits_avx2(const std::uint32_t* values, std::uint8_t* indices,
                                                   std::index_sequence<T...>) noexcept {
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(values + C * kGroupRows));
    const __m256i value[2] = {_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                              _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1))};
    if constexpr (C + 1 == kChunks) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + 255 * kGroupRows),
                         gather_digits(_mm256_slli_epi64(value[0], 32), _mm256_slli_epi64(value[1], 32)));
    } else {
        constexpr std::uint64_t fraction = kPlan[C].fraction;
        const __m256i f_low = _mm256_set1_epi64x(static_cast<std::int64_t>(fraction & 0xFFFFFFFF));
        const __m256i f_high = _mm256_set1_epi64x(static_cast<std::int64_t>(fraction >> 32));
        __m256i low[2], high[2];
        for (std::size_t h = 0; h < 2; ++h) {
            const __m256i f = _mm256_add_epi64(_mm256_mul_epu32(value[h], f_low),
                                               _mm256_slli_epi64(_mm256_mul_epu32(value[h], f_high), 32));
            low[h] = f;
            high[h] = _mm256_srli_epi64(f, 32);
        }
        // The most significant digit (highest position) first.
        (digit_avx2<C, sizeof...(T) - 1 - T>(low, high, indices), ...);
    }
}

template <std::size_t... C>
VELMORS_AVX2 VELMORS_INLINE void group_digits_avx2(const std::uint32_t* values, std::uint8_t* indices,
                                                   std::index_sequence<C...>) noexcept {
    (chunk_digits_avx2<C>(values, indices, std::make_index_sequence<kPlan[C].count>{}), ...);
}

// The neighbours of every position, from the shuffled positions and their copy.
VELMORS_AVX2 inline void neighbours_avx2(DeriveScratch& d, std::uint8_t step) noexcept {
    constexpr std::size_t kBytes = 256 * kGroupRows;
    for (std::size_t k = 0; k < kBytes; k += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(d.perm + kBytes + k),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(d.perm + k)));
    }
    const std::uint8_t* after = d.perm + std::size_t{step} * kGroupRows;
    const std::uint8_t* before = d.perm + (256 - std::size_t{step}) * kGroupRows;
    for (std::size_t k = 0; k < kBytes; k += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(after + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + k));
        // The unpacks work within 128-bit lanes: `low` holds positions 0 and 2 of the
        // four, `high` positions 1 and 3.
        const __m256i low = _mm256_unpacklo_epi8(a, b), high = _mm256_unpackhi_epi8(a, b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d.neighbours + k), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(d.neighbours + k + 16),
                           _mm256_permute2x128_si256(low, high, 0x31));
    }
}

VELMORS_AVX2 inline void split_tables_avx2(const DeriveScratch& d, std::size_t rows, SubstitutionRow* out) noexcept {
    // Within each 128-bit lane: the eight low bytes, then the eight high bytes.
    const __m256i separate = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                              0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t x = 0; x < 256; x += 32) {
            const __m256i t0 = _mm256_shuffle_epi8(
                _mm256_load_si256(reinterpret_cast<const __m256i*>(d.tables[r] + x)), separate);
            const __m256i t1 = _mm256_shuffle_epi8(
                _mm256_load_si256(reinterpret_cast<const __m256i*>(d.tables[r] + x + 16)), separate);
            // Quarters in the order low 0-7, low 8-15, high 0-7, high 8-15.
            const __m256i u0 = _mm256_permute4x64_epi64(t0, 0xD8), u1 = _mm256_permute4x64_epi64(t1, 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r].forward.data() + x),
                                _mm256_permute2x128_si256(u0, u1, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r].inverse.data() + x),
                                _mm256_permute2x128_si256(u0, u1, 0x31));
        }
    }
}

VELMORS_AVX2 void build_avx2(std::uint64_t key, std::uint8_t step, RowSet& set) {
    KeyStream stream(key);
    alignas(64) std::uint32_t values[kChunks * kGroupRows];
    alignas(64) std::uint8_t indices[256 * kGroupRows];
    DeriveScratch derive;
    for (std::size_t first_row = 0; first_row < ROW_COUNT; first_row += kGroupRows) {
        const std::size_t rows = std::min(kGroupRows, ROW_COUNT - first_row);
        const std::uint32_t* words = stream.reserve_group();
        std::size_t taken = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            std::uint32_t* row_values = values + kSlot[r];
            const std::uint64_t offset = chain_row_avx2(words + taken, row_values, std::make_index_sequence<kChunks>{});
            if (offset <= kLastOffset) [[likely]] {
                taken += kChunks + kWindow[kChunks - 1] + offset;
            } else {
                taken += draw_row(words + taken, row_values, kGroupRows);
            }
        }
        stream.advance(taken);
        for (std::size_t r = rows; r < kGroupRows; ++r) {
            for (std::size_t c = 0; c < kChunks; ++c) values[c * kGroupRows + kSlot[r]] = 0;
        }
        group_digits_avx2(values, indices, std::make_index_sequence<kChunks>{});
        shuffle_group(indices, derive.perm);
        neighbours_avx2(derive, step);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t k = 0; k < 256; k += 64) scatter_neighbours(derive, r, k);
        }
        split_tables_avx2(derive, rows, &set.rows[first_row]);
    }
}

// =================================================================================
// AVX-512 engine: the keystream sixteen blocks at a time, computed inside the scatter
// of the neighbours; the drawn values and digits with eight rows per 512-bit register.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register and so
// draw false uninitialized-use warnings once inlined (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One chunk of the chain. It records the offset at which the chunk's words lie (in
// [0, 15] for a row that stays in its windows): a store costs the chain less than
// keeping the record in registers would.
template <std::size_t C>
VELMORS_AVX512 VELMORS_INLINE void chain_chunk_512(const std::uint32_t* words, const std::uint32_t* bounds,
                                                   std::uint64_t& offset, std::uint8_t* offsets) noexcept {
    const __m512i candidates = _mm512_loadu_si512(words + C + kWindow[C]);
    const __m512i low_halves = _mm512_mullo_epi32(candidates, _mm512_set1_epi32(static_cast<int>(bounds[2 * C])));
    const __mmask16 second =
        _mm512_cmpgt_epu32_mask(low_halves, _mm512_set1_epi32(static_cast<int>(bounds[2 * C + 1])));
    const std::uint64_t mask = _cvtmask16_u32(second) | 0xFFFF0000u;
    offsets[C] = static_cast<std::uint8_t>(offset);
    // offset += (bit `offset` of mask) - (window move)
    asm("btq %[o], %[m]\n\t"
        "adcq %[s], %[o]"
        : [o] "+r"(offset)
        : [m] "r"(mask), [s] "i"(kBack<C>)
        : "cc");
}

template <std::size_t... C>
VELMORS_AVX512 VELMORS_INLINE std::uint64_t chain_row_512(const std::uint32_t* words, std::uint8_t* offsets,
                                                          std::index_sequence<C...>) noexcept {
    const std::uint32_t* bounds = bounds_in_memory();
    std::uint64_t offset = 0;
    (chain_chunk_512<C>(words, bounds, offset, offsets), ...);
    return offset;
}

// Where chunk c's words lie relative to the start of its group of eight chunks, before
// the chain's offset: c % 8 + kWindow[c] - kWindow[c - c % 8] (0 past the last chunk).
alignas(64) constexpr auto kWindowStep = [] {
    std::array<std::uint64_t, 64> step{};
    for (std::size_t c = 0; c < kChunks; ++c) step[c] = c % 8 + kWindow[c] - kWindow[c - c % 8];
    return step;
}();

alignas(64) constexpr auto kBounds64 = [] {
    std::array<std::uint64_t, 64> bounds{};
    for (std::size_t c = 0; c < kChunks; ++c) bounds[c] = kPlan[c].bound;
    return bounds;
}();

// The drawn values of a row whose chain stayed in its windows, from the offsets it
// recorded (entries past the last chunk 0): values[c] for chunks c = 0 .. 63 (those
// past the last chunk are 0). Eight chunks at a time, their first and second words
// picked out of the 32 words where they must lie.
VELMORS_AVX512 inline void row_values(const std::uint32_t* words, const std::uint8_t* offsets,
                                      std::uint32_t* values) noexcept {
    const __m512i next_word = _mm512_set1_epi64(std::int64_t{1} << 32);
    for (std::size_t c = 0; c < 64; c += 8) {
        const std::size_t base = c + kWindow[std::min(c, kChunks - 1)];
        // The word of chunk c + lane relative to base, and the word after it, as the two
        // 32-bit halves of each 64-bit lane.
        const __m512i at = _mm512_add_epi64(_mm512_load_si512(kWindowStep.data() + c),
                                            _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(offsets + c))));
        const __m512i pair = _mm512_add_epi64(_mm512_add_epi64(at, _mm512_slli_epi64(at, 32)), next_word);
        const __m512i both =
            _mm512_permutex2var_epi32(_mm512_loadu_si512(words + base), pair, _mm512_loadu_si512(words + base + 16));
        const __m512i bound = _mm512_load_si512(kBounds64.data() + c);
        const __m512i first = _mm512_mul_epu32(both, bound);
        const __m512i second = _mm512_mul_epu32(_mm512_srli_epi64(both, 32), bound);
        const __m512i value = _mm512_srli_epi64(_mm512_add_epi64(first, _mm512_srli_epi64(second, 32)), 32);
        _mm256_store_si256(reinterpret_cast<__m256i*>(values + c), _mm512_cvtepi64_epi32(value));
    }
}

// Byte 4 of each 64-bit lane of `low` (position j) and `high` (position j + 1): the
// sixteen index bytes of the two positions.
VELMORS_AVX512 VELMORS_INLINE __m128i digit_pair(__m512i low, __m512i high) noexcept {
    const __m512i pick = _mm512_setr_epi64(0x3C342C241C140C04, 0x7C746C645C544C44, 0, 0, 0, 0, 0, 0);
    return _mm512_castsi512_si128(_mm512_permutex2var_epi8(low, pick, high));
}

template <std::size_t C, std::size_t T>
VELMORS_AVX512 VELMORS_INLINE void digit_512(__m512i& low, __m512i& high, __m512i& pending,
                                             std::uint8_t* indices) noexcept {
    constexpr std::uint32_t j = kPlan[C].first + static_cast<std::uint32_t>(T);
    const __m512i radix = _mm512_set1_epi64(j + 1);
    const __m512i product = _mm512_mul_epu32(low, radix);
    const __m512i top = _mm512_add_epi64(_mm512_mul_epu32(high, radix), _mm512_srli_epi64(product, 32));
    low = product;
    high = top;
    // Digits come most significant (highest position) first; they are stored in pairs.
    constexpr std::size_t kDone = kPlan[C].count - 1 - T;  // digits before this one
    if constexpr (kDone % 2 == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + j * kGroupRows), digit_pair(top, pending));
    } else if constexpr (T == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + j * kGroupRows),
                         _mm512_cvtepi64_epi8(_mm512_srli_epi64(top, 32)));
    } else {
        pending = top;
    }
}

template <std::size_t C, std::size_t... T>
VELMORS_AVX512 VELMORS_INLINE void chunk_digits_512(__m256i values, std::uint8_t* indices,
                                                    std::index_sequence<T...>) noexcept {
    const __m512i value = _mm512_cvtepu32_epi64(values);
    if constexpr (C + 1 == kChunks) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + 255 * kGroupRows), _mm512_cvtepi64_epi8(value));
    } else {
        __m512i low = _mm512_mullo_epi64(value, _mm512_set1_epi64(static_cast<std::int64_t>(kPlan[C].fraction)));
        __m512i high = _mm512_srli_epi64(low, 32);
        __m512i pending = _mm512_setzero_si512();
        (digit_512<C, sizeof...(T) - 1 - T>(low, high, pending, indices), ...);
    }
}

template <std::size_t C>
VELMORS_AVX512 VELMORS_INLINE void maybe_chunk_digits_512(__m256i values, std::uint8_t* indices) noexcept {
    if constexpr (C < kChunks) chunk_digits_512<C>(values, indices, std::make_index_sequence<kPlan[C].count>{});
}

// Chunks 8B .. 8B+7 of the eight rows.
template <std::size_t B, std::size_t... I>
VELMORS_AVX512 VELMORS_INLINE void block_digits_512(const std::uint32_t (*values)[64], std::uint8_t* indices,
                                                    std::index_sequence<I...>) noexcept {
    __m256i chunk_values[kGroupRows];
    for (std::size_t r = 0; r < kGroupRows; ++r) {
        chunk_values[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(values[r] + 8 * B));
    }
    transpose_x86::transpose8x8(chunk_values);
    (maybe_chunk_digits_512<B * 8 + I>(chunk_values[I], indices), ...);
}

template <std::size_t... B>
VELMORS_AVX512 VELMORS_INLINE void group_digits_512(const std::uint32_t (*values)[64], std::uint8_t* indices,
                                                    std::index_sequence<B...>) noexcept {
    (block_digits_512<B>(values, indices, std::make_index_sequence<8>{}), ...);
}

VELMORS_AVX512 inline void neighbours_512(DeriveScratch& d, std::uint8_t step) noexcept {
    constexpr std::size_t kBytes = 256 * kGroupRows;
    for (std::size_t k = 0; k < kBytes; k += 64) _mm512_store_si512(d.perm + kBytes + k, _mm512_load_si512(d.perm + k));
    const std::uint8_t* after = d.perm + std::size_t{step} * kGroupRows;
    const std::uint8_t* before = d.perm + (256 - std::size_t{step}) * kGroupRows;
    // The unpacks work within 128-bit lanes: `low` holds positions 0, 2, 4, 6 of the
    // eight, `high` positions 1, 3, 5, 7.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (std::size_t k = 0; k < kBytes; k += 64) {
        const __m512i a = _mm512_loadu_si512(after + k);
        const __m512i b = _mm512_loadu_si512(before + k);
        const __m512i low = _mm512_unpacklo_epi8(a, b), high = _mm512_unpackhi_epi8(a, b);
        _mm512_store_si512(d.neighbours + k, _mm512_permutex2var_epi64(low, first, high));
        _mm512_store_si512(d.neighbours + k + 32, _mm512_permutex2var_epi64(low, second, high));
    }
}

alignas(64) constexpr auto kEvenBytes = [] {
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < 64; ++i) bytes[i] = static_cast<std::uint8_t>(2 * i);
    return bytes;
}();

VELMORS_AVX512 inline void split_tables_512(const DeriveScratch& d, std::size_t rows, SubstitutionRow* out) noexcept {
    const __m512i low_bytes = _mm512_load_si512(kEvenBytes.data());
    const __m512i high_bytes = _mm512_add_epi8(low_bytes, _mm512_set1_epi8(1));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t x = 0; x < 256; x += 64) {
            const __m512i t0 = _mm512_load_si512(d.tables[r] + x);
            const __m512i t1 = _mm512_load_si512(d.tables[r] + x + 32);
            _mm512_storeu_si512(out[r].forward.data() + x, _mm512_permutex2var_epi8(t0, low_bytes, t1));
            _mm512_storeu_si512(out[r].inverse.data() + x, _mm512_permutex2var_epi8(t0, high_bytes, t1));
        }
    }
}

// The scatter of the neighbours waits on stores (about one per cycle) and leaves the
// vector units idle, so the keystream is computed inside it, a double round after
// every 64 entries, and so are the digits of the next group. The keystream runs a
// group ahead: the scatter of group g, which follows the draws of group g + 1,
// computes what group g + 2 is expected to need. The draw chain, by contrast, slows
// down the stages it is woven into, so it runs on its own.
class Avx512Build {
public:
    VELMORS_AVX512 explicit Avx512Build(std::uint64_t key) noexcept : key_(expand_seed(key)) { blocks_.start(key_, 0); }

    VELMORS_AVX512 void run(std::uint8_t step, RowSet& set) noexcept {
        constexpr std::size_t kGroups = (ROW_COUNT + kGroupRows - 1) / kGroupRows;
        draw_group(group_rows(0));
        group_digits_512(values_, indices_, std::make_index_sequence<8>{});
        for (std::size_t g = 0; g < kGroups; ++g) {
            const std::size_t rows = group_rows(g);
            shuffle_group(indices_, derive_.perm);
            neighbours_512(derive_, step);
            const bool more = g + 1 < kGroups;
            if (more) draw_group(group_rows(g + 1));
            // About 75 words a row (58 draws, 16.8 of them with a second word), plus
            // some to spare; what is missing when the time comes is computed then.
            wanted_ = g + 2 < kGroups ? group_rows(g + 2) * kWordsPerRow + 256 : 0;
            scatter_and_prepare(rows, more);
            split_tables_512(derive_, rows, &set.rows[g * kGroupRows]);
        }
    }

private:
    static constexpr std::size_t kWordsPerRow = 80;
    // During a scatter at most one group's words (less than kGroupWords) have been
    // taken since the last move to the front, and production stops within a batch
    // (256 words) of reaching wanted_ waiting words.
    static constexpr std::size_t kCapacity = kGroupWords + (kGroupRows * kWordsPerRow + 256) + 256;

    // Completes the batch in progress (held in `blocks`, a local copy of blocks_ that
    // stays in registers meanwhile), appends it and starts the next one.
    VELMORS_AVX512 __attribute__((noinline)) void next_batch(ChachaSixteen& blocks) noexcept {
        blocks.finish(key_, counter_, words_ + produced_);
        produced_ += 256;
        counter_ += 16;
        blocks.start(key_, counter_);
    }

    VELMORS_AVX512 VELMORS_INLINE void stream_round(ChachaSixteen& blocks, int& rounds) noexcept {
        blocks.double_round();
        if (++rounds == kChacha20DoubleRounds) [[unlikely]] {
            rounds = 0;
            next_batch(blocks);
        }
    }

    VELMORS_AVX512 void draw_group(std::size_t rows) noexcept {
        // Move what is left to the front, then make sure a whole group's worth is there.
        std::memmove(words_, words_ + consumed_, (produced_ - consumed_) * sizeof(std::uint32_t));
        produced_ -= consumed_;
        consumed_ = 0;
        if (produced_ < kGroupWords) {
            ChachaSixteen blocks = blocks_;
            int rounds = rounds_;
            while (produced_ < kGroupWords) stream_round(blocks, rounds);
            blocks_ = blocks;
            rounds_ = rounds;
        }
        // A row's values are picked out once the next row's chain has run, by when the
        // offsets it recorded byte by byte have reached the cache and can be read as a
        // vector.
        const std::uint32_t* pending = nullptr;  // the words of a row whose values are due
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint32_t* row_words = words_ + consumed_;
            std::uint8_t* offsets = offsets_[r % 2];
            const std::uint64_t offset = chain_row_512(row_words, offsets, std::make_index_sequence<kChunks>{});
            if (pending != nullptr) row_values(pending, offsets_[(r - 1) % 2], values_[r - 1]);
            pending = nullptr;
            if (offset <= kLastOffset) [[likely]] {
                pending = row_words;
                consumed_ += kChunks + kWindow[kChunks - 1] + offset;
            } else {
                consumed_ += draw_row(row_words, values_[r], 1);
            }
        }
        if (pending != nullptr) row_values(pending, offsets_[(rows - 1) % 2], values_[rows - 1]);
        for (std::size_t r = rows; r < kGroupRows; ++r) std::fill_n(values_[r], 64, 0u);
    }

    // The scatter of this group; when another group follows (its draws already done),
    // keystream rounds and that group's digits (a block of eight chunks after every
    // fourth part) are woven in.
    VELMORS_AVX512 void scatter_and_prepare(std::size_t rows, bool more) noexcept {
        ChachaSixteen blocks = blocks_;
        int rounds = rounds_;
        std::size_t part = 0;
        for (std::size_t r = 0; r < kGroupRows; ++r) {
            for (std::size_t k = 0; k < 256; k += 64, ++part) {
                if (r < rows) scatter_neighbours(derive_, r, k);
                if (!more) continue;
                if (produced_ - consumed_ < wanted_) stream_round(blocks, rounds);
                if (part % 4 == 3) block_digits(part / 4);
            }
        }
        blocks_ = blocks;
        rounds_ = rounds;
    }

    VELMORS_AVX512 void block_digits(std::size_t block) noexcept {
        switch (block) {
            case 0: block_digits_512<0>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 1: block_digits_512<1>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 2: block_digits_512<2>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 3: block_digits_512<3>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 4: block_digits_512<4>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 5: block_digits_512<5>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 6: block_digits_512<6>(values_, indices_, std::make_index_sequence<8>{}); break;
            default: block_digits_512<7>(values_, indices_, std::make_index_sequence<8>{}); break;
        }
    }

    static std::size_t group_rows(std::size_t g) noexcept { return std::min(kGroupRows, ROW_COUNT - g * kGroupRows); }

    ChachaKey key_;
    ChachaSixteen blocks_;
    std::uint64_t counter_ = 0;  // first block of the batch in progress
    int rounds_ = 0;             // double rounds done on it
    std::size_t consumed_ = 0;
    std::size_t produced_ = 0;
    std::size_t wanted_ = 0;  // words to have waiting ahead of the draws
    alignas(64) std::uint32_t words_[kCapacity];
    alignas(64) std::uint32_t values_[kGroupRows][64];
    alignas(64) std::uint8_t offsets_[2][64] = {};  // past the last chunk: 0
    alignas(64) std::uint8_t indices_[256 * kGroupRows];
    DeriveScratch derive_;
};

VELMORS_AVX512 void build_avx512(std::uint64_t key, std::uint8_t step, RowSet& set) {
    Avx512Build build(key);
    build.run(step, set);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool cpu_has_row_avx512() noexcept { return cpu_features().avx2 && cpu_features().avx512_bytes; }

#endif  // __x86_64__

RowSetEngine best_engine() noexcept {
    // enabled_cpu_features() reports nothing under VELMORS_PORTABLE.
    if (!enabled_cpu_features().avx2) return RowSetEngine::Portable;
    return row_set_engine_available(RowSetEngine::Avx512) ? RowSetEngine::Avx512 : RowSetEngine::Avx2;
}

}  // namespace

bool row_set_engine_available(RowSetEngine engine) noexcept {
#if defined(__x86_64__)
    static const bool avx512 = cpu_has_row_avx512();
    switch (engine) {
        case RowSetEngine::Portable: return true;
        case RowSetEngine::Avx2: return cpu_features().avx2;
        case RowSetEngine::Avx512: return avx512;
    }
    return false;
#else
    return engine == RowSetEngine::Portable;
#endif
}

std::unique_ptr<RowSet> build_row_set(RowSetEngine engine, std::uint64_t key, std::uint8_t step) {
    check(row_set_engine_available(engine), "row set engine not available here");
    auto set = std::make_unique_for_overwrite<RowSet>();
    switch (engine) {
#if defined(__x86_64__)
        case RowSetEngine::Avx512:
            build_avx512(key, step, *set);
            break;
        case RowSetEngine::Avx2:
            build_avx2(key, step, *set);
            break;
#endif
        default:
            build_portable(key, step, *set);
            break;
    }
    return set;
}

std::unique_ptr<RowSet> build_row_set(std::uint64_t key, std::uint8_t step) {
    static const RowSetEngine engine = best_engine();
    return build_row_set(engine, key, step);
}

}  // namespace velmors
