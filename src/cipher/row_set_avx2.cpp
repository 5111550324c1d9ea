// The AVX2 engine of the row set: the keystream eight blocks at a time; digits with four
// rows per 256-bit register in 64-bit lanes.
#include "cipher/row_set_x86.hpp"

#if defined(__x86_64__)

#include <cstring>
#include <span>
#include <utility>

#include "cipher/chacha.hpp"
#include "cipher/table_rng.hpp"
#include "cipher/transpose_x86.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors::row_plan {
namespace {

// The values of a group sit in slot order kSlot[r], so that packing the two halves'
// digits yields row order.
constexpr std::size_t kSlot[kGroupRows] = {0, 1, 4, 5, 2, 3, 6, 7};

// The keystream, refilled in batches of sixteen blocks with what the next group may
// need.
class KeyStream {
public:
    explicit KeyStream(std::uint64_t key) noexcept : key_(expand_seed(key)) {}
    KeyStream(const KeyStream&) = delete;
    KeyStream& operator=(const KeyStream&) = delete;
    // The ChaCha key and its keystream are as good as the object's key.
    ~KeyStream() {
        secure_wipe(key_);
        secure_wipe(words_);
    }

    // words_for_rows(rows) words from the current position on.
    VELMORS_TARGET_AVX2 const std::uint32_t* reserve_group(std::size_t rows) noexcept {
        const std::size_t wanted = words_for_rows(rows);
        if (end_ - position_ < wanted) refill(wanted);
        return words_.data() + position_;
    }

    void advance(std::size_t count) noexcept { position_ += count; }

private:
    static constexpr std::size_t kBatch = 256;
    // A refill tops up to at most kGroupWords, rounded up to a whole batch.
    static constexpr std::size_t kCapacity = kGroupWords + kBatch - 1;

    VELMORS_TARGET_AVX2 void refill(std::size_t wanted) noexcept {
        const std::size_t kept = end_ - position_;
        std::memmove(words_.data(), words_.data() + position_, kept * sizeof(std::uint32_t));
        position_ = 0;
        end_ = kept;
        const std::size_t words = (wanted - kept + kBatch - 1) / kBatch * kBatch;
        chacha_keystream(ChachaEngine::Avx2, key_, counter_, kChacha20DoubleRounds,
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
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE void chain_chunk_avx2(const std::uint32_t* words, const std::uint32_t* bounds,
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
    advance_chain<C>(offset, mask);
}

template <std::size_t... C>
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE std::uint64_t chain_row_avx2(const std::uint32_t* words, std::uint32_t* values,
                                                         std::index_sequence<C...>) noexcept {
    const std::uint32_t* bounds = bounds_in_memory();
    std::uint64_t offset = 0;
    (chain_chunk_avx2<C>(words, bounds, offset, values), ...);
    return offset;
}

// Byte 4 of each 64-bit lane (where a digit sits after a multiplication) of the rows in
// slots 0-3 and 4-7, gathered into bytes 0..7 in row order.
VELMORS_TARGET_AVX2 inline __m128i gather_digits(__m256i low_slots, __m256i high_slots) noexcept {
    const __m256i take_low = _mm256_setr_epi8(4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i take_high = _mm256_setr_epi8(-1, -1, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i both = _mm256_or_si256(_mm256_shuffle_epi8(low_slots, take_low),
                                         _mm256_shuffle_epi8(high_slots, take_high));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0)));
}

template <std::size_t C, std::size_t T>
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE void digit_avx2(__m256i (&low)[2], __m256i (&high)[2], std::uint8_t* indices) noexcept {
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
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE void chunk_digits_avx2(const std::uint32_t* values, std::uint8_t* indices,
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
VELMORS_TARGET_AVX2 VELMORS_ALWAYS_INLINE void group_digits_avx2(const std::uint32_t* values, std::uint8_t* indices,
                                                   std::index_sequence<C...>) noexcept {
    (chunk_digits_avx2<C>(values, indices, std::make_index_sequence<kPlan[C].count>{}), ...);
}

// The neighbours of every position, from the shuffled positions and their copy.
VELMORS_TARGET_AVX2 inline void neighbours_avx2(DeriveScratch& d, std::uint8_t step) noexcept {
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

VELMORS_TARGET_AVX2 inline void split_tables_avx2(const DeriveScratch& d, std::size_t rows, SubstitutionRow* out) noexcept {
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

struct GroupScratch {
    alignas(64) std::uint32_t values[kChunks * kGroupRows];
    alignas(64) std::uint8_t indices[256 * kGroupRows];
    DeriveScratch derive;
};

}  // namespace

VELMORS_TARGET_AVX2 void build_row_set_avx2(std::uint64_t key, std::uint8_t step, RowSet& set) {
    KeyStream stream(key);
    // The drawn values, digits, permutations and tables of the last group stay in the
    // scratch until it is wiped, when the build ends.
    Wiped<GroupScratch> scratch;
    std::uint32_t* values = scratch->values;
    std::uint8_t* indices = scratch->indices;
    DeriveScratch& derive = scratch->derive;
    for (std::size_t first_row = 0; first_row < kRowCount; first_row += kGroupRows) {
        const std::size_t rows = std::min(kGroupRows, kRowCount - first_row);
        const std::uint32_t* words = stream.reserve_group(rows);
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
        shuffle_group(indices, derive.perm, rows);
        neighbours_avx2(derive, step);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t k = 0; k < 256; k += 64) scatter_neighbours(derive, r, k);
        }
        split_tables_avx2(derive, rows, &set.rows[first_row]);
    }
}

}  // namespace velmors::row_plan

#endif
