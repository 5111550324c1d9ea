// The AVX-512 engine of the row set: the keystream sixteen blocks at a time; the drawn
// values and digits with eight rows per 512-bit register, the digits computed inside the
// scatter of the neighbours.
#include "cipher/row_set_x86.hpp"

#if defined(__x86_64__)

#include <cstring>
#include <utility>

#include "cipher/chacha_x86.hpp"
#include "cipher/table_rng.hpp"
#include "cipher/transpose_x86.hpp"
#include "platform/secure_wipe.hpp"

VELMORS_AVX512_WARNINGS_OFF

namespace velmors::row_plan {
namespace {

// One chunk of the chain. It records the offset at which the chunk's words lie (in
// [0, 15] for a row that stays in its windows): a store costs the chain less than
// keeping the record in registers would.
template <std::size_t C>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void chain_chunk_avx512(const std::uint32_t* words, const std::uint32_t* bounds,
                                                   std::uint64_t& offset, std::uint8_t* offsets) noexcept {
    const __m512i candidates = _mm512_loadu_si512(words + C + kWindow[C]);
    const __m512i low_halves = _mm512_mullo_epi32(candidates, _mm512_set1_epi32(static_cast<int>(bounds[2 * C])));
    const __mmask16 second =
        _mm512_cmpgt_epu32_mask(low_halves, _mm512_set1_epi32(static_cast<int>(bounds[2 * C + 1])));
    const std::uint64_t mask = _cvtmask16_u32(second) | 0xFFFF0000u;
    offsets[C] = static_cast<std::uint8_t>(offset);
    advance_chain<C>(offset, mask);
}

template <std::size_t... C>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE std::uint64_t chain_row_avx512(const std::uint32_t* words, std::uint8_t* offsets,
                                                          std::index_sequence<C...>) noexcept {
    const std::uint32_t* bounds = bounds_in_memory();
    std::uint64_t offset = 0;
    (chain_chunk_avx512<C>(words, bounds, offset, offsets), ...);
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

// The value stage reads 32 words from where each group of eight chunks starts, all
// within the words a row can take.
static_assert([] {
    for (std::size_t c = 0; c < 64; c += 8) {
        if (c + kWindow[std::min(c, kChunks - 1)] + 32 > kRowWords) return false;
    }
    return true;
}());

// The drawn values of a row whose chain stayed in its windows, from the offsets it
// recorded (entries past the last chunk 0): values[c] for chunks c = 0 .. 63 (those
// past the last chunk are 0). Eight chunks at a time, their first and second words
// picked out of the 32 words where they must lie.
VELMORS_TARGET_AVX512_BYTES inline void row_values(const std::uint32_t* words, const std::uint8_t* offsets,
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
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE __m128i digit_pair(__m512i low, __m512i high) noexcept {
    const __m512i pick = _mm512_setr_epi64(0x3C342C241C140C04, 0x7C746C645C544C44, 0, 0, 0, 0, 0, 0);
    return _mm512_castsi512_si128(_mm512_permutex2var_epi8(low, pick, high));
}

template <std::size_t C, std::size_t T>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void digit_avx512(__m512i& low, __m512i& high, __m512i& pending,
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
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void chunk_digits_avx512(__m256i values, std::uint8_t* indices,
                                                    std::index_sequence<T...>) noexcept {
    const __m512i value = _mm512_cvtepu32_epi64(values);
    if constexpr (C + 1 == kChunks) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + 255 * kGroupRows), _mm512_cvtepi64_epi8(value));
    } else {
        __m512i low = _mm512_mullo_epi64(value, _mm512_set1_epi64(static_cast<std::int64_t>(kPlan[C].fraction)));
        __m512i high = _mm512_srli_epi64(low, 32);
        __m512i pending = _mm512_setzero_si512();
        (digit_avx512<C, sizeof...(T) - 1 - T>(low, high, pending, indices), ...);
    }
}

template <std::size_t C>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void maybe_chunk_digits_avx512(__m256i values, std::uint8_t* indices) noexcept {
    if constexpr (C < kChunks) chunk_digits_avx512<C>(values, indices, std::make_index_sequence<kPlan[C].count>{});
}

// Chunks 8B .. 8B+7 of the eight rows.
template <std::size_t B, std::size_t... I>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void block_digits_avx512(const std::uint32_t (*values)[64], std::uint8_t* indices,
                                                    std::index_sequence<I...>) noexcept {
    __m256i chunk_values[kGroupRows];
    for (std::size_t r = 0; r < kGroupRows; ++r) {
        chunk_values[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(values[r] + 8 * B));
    }
    transpose_x86::transpose8x8(chunk_values);
    (maybe_chunk_digits_avx512<B * 8 + I>(chunk_values[I], indices), ...);
}

template <std::size_t... B>
VELMORS_TARGET_AVX512_BYTES VELMORS_ALWAYS_INLINE void group_digits_avx512(const std::uint32_t (*values)[64], std::uint8_t* indices,
                                                    std::index_sequence<B...>) noexcept {
    (block_digits_avx512<B>(values, indices, std::make_index_sequence<8>{}), ...);
}

VELMORS_TARGET_AVX512_BYTES inline void neighbours_avx512(DeriveScratch& d, std::uint8_t step) noexcept {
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

VELMORS_TARGET_AVX512_BYTES inline void split_tables_avx512(const DeriveScratch& d, std::size_t rows, SubstitutionRow* out) noexcept {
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

// The scatter of the neighbours waits on stores and leaves the vector units idle, so
// the digits of the next group, whose draws come before it, are computed inside it. The
// keystream is computed on its own, sixteen blocks at a time, just before the draws
// that take it: woven into the shuffle it measured no faster, and inside the scatter
// beside the digits slower. The draw chain slows down the stages it is woven into, so
// it runs on its own too.
class Avx512Build {
public:
    VELMORS_TARGET_AVX512_BYTES explicit Avx512Build(std::uint64_t key) noexcept : key_(expand_seed(key)) {}
    Avx512Build(const Avx512Build&) = delete;
    Avx512Build& operator=(const Avx512Build&) = delete;
    // The ChaCha key and the keystream are as good as the object's key, and the last
    // group's drawn values, digits, permutations and tables are its rows.
    ~Avx512Build() {
        secure_wipe(key_);
        secure_wipe(words_);
        secure_wipe(values_);
        secure_wipe(offsets_);
        secure_wipe(indices_);
        secure_wipe(derive_);
    }

    VELMORS_TARGET_AVX512_BYTES void run(std::uint8_t step, RowSet& set) noexcept {
        constexpr std::size_t kGroups = (kRowCount + kGroupRows - 1) / kGroupRows;
        draw_group(group_rows(0));
        group_digits_avx512(values_, indices_, std::make_index_sequence<8>{});
        for (std::size_t g = 0; g < kGroups; ++g) {
            const std::size_t rows = group_rows(g);
            const bool more = g + 1 < kGroups;
            shuffle_group(indices_, derive_.perm, rows);
            neighbours_avx512(derive_, step);
            if (more) draw_group(group_rows(g + 1));
            scatter_and_prepare(rows, more);
            split_tables_avx512(derive_, rows, &set.rows[g * kGroupRows]);
        }
    }

private:
    // Batches are added only while fewer than kRowWords words wait, and what is left is
    // moved to the front before each group, so at most kGroupRows * kRowWords + 255 are
    // ever held.
    static constexpr std::size_t kCapacity = kGroupRows * kRowWords + 255;

    // Appends the next sixteen blocks of the keystream: 256 words.
    void append_batch() noexcept {
        chacha_x86::sixteen_blocks(key_, counter_, kChacha20DoubleRounds, words_ + produced_);
        produced_ += 256;
        counter_ += 16;
    }

    VELMORS_TARGET_AVX512_BYTES void draw_group(std::size_t rows) noexcept {
        // Move what is left to the front; each row then makes sure its worth is there.
        std::memmove(words_, words_ + consumed_, (produced_ - consumed_) * sizeof(std::uint32_t));
        produced_ -= consumed_;
        consumed_ = 0;
        // A row's values are picked out once the next row's chain has run, by when the
        // offsets it recorded byte by byte have reached the cache and can be read as a
        // vector.
        const std::uint32_t* pending = nullptr;  // the words of a row whose values are due
        for (std::size_t r = 0; r < rows; ++r) {
            while (produced_ - consumed_ < kRowWords) append_batch();
            const std::uint32_t* row_words = words_ + consumed_;
            std::uint8_t* offsets = offsets_[r % 2];
            const std::uint64_t offset = chain_row_avx512(row_words, offsets, std::make_index_sequence<kChunks>{});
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
    // that group's digits (a block of eight chunks after every fourth part) are woven
    // in.
    VELMORS_TARGET_AVX512_BYTES void scatter_and_prepare(std::size_t rows, bool more) noexcept {
        std::size_t part = 0;
        for (std::size_t r = 0; r < kGroupRows; ++r) {
            for (std::size_t k = 0; k < 256; k += 64, ++part) {
                if (r < rows) scatter_neighbours(derive_, r, k);
                if (!more) continue;
                if (part % 4 == 3) block_digits(part / 4);
            }
        }
    }

    VELMORS_TARGET_AVX512_BYTES void block_digits(std::size_t block) noexcept {
        switch (block) {
            case 0: block_digits_avx512<0>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 1: block_digits_avx512<1>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 2: block_digits_avx512<2>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 3: block_digits_avx512<3>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 4: block_digits_avx512<4>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 5: block_digits_avx512<5>(values_, indices_, std::make_index_sequence<8>{}); break;
            case 6: block_digits_avx512<6>(values_, indices_, std::make_index_sequence<8>{}); break;
            default: block_digits_avx512<7>(values_, indices_, std::make_index_sequence<8>{}); break;
        }
    }

    static std::size_t group_rows(std::size_t g) noexcept { return std::min(kGroupRows, kRowCount - g * kGroupRows); }

    ChachaKey key_;
    std::uint64_t counter_ = 0;  // first block of the next batch
    std::size_t consumed_ = 0;
    std::size_t produced_ = 0;
    alignas(64) std::uint32_t words_[kCapacity];
    alignas(64) std::uint32_t values_[kGroupRows][64];
    alignas(64) std::uint8_t offsets_[2][64] = {};  // past the last chunk: 0
    alignas(64) std::uint8_t indices_[256 * kGroupRows];
    DeriveScratch derive_;
};

}  // namespace

VELMORS_TARGET_AVX512_BYTES void build_row_set_avx512(std::uint64_t key, std::uint8_t step, RowSet& set) {
    Avx512Build build(key);
    build.run(step, set);
}

}  // namespace velmors::row_plan

VELMORS_AVX512_WARNINGS_ON

#endif
