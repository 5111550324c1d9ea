// The secret substitution material of one object: 100 keyed permutations of the byte
// values, each stored with its inverse, generated deterministically from key and step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/secure_wipe.hpp"

namespace velmors {

inline constexpr std::size_t kRowCount = 100;
inline constexpr std::size_t kRowBytes = 512;

struct SubstitutionRow {
    std::array<std::uint8_t, 256> forward;  // plaintext byte -> substituted byte
    std::array<std::uint8_t, 256> inverse;  // substituted byte -> plaintext byte
};

// Aligned to cache lines, so that each 256-byte table fills exactly four of them: the
// vector engines write whole tables, and decryption reads them, 64 bytes at a time, and
// each such access would straddle two lines in a block that starts elsewhere. (Measured
// on the build, in alternated runs: 34.9 µs at best and 35.5 µs at the lower quartile,
// against 36.6 and 37.4 µs for a block 16 bytes past a line, where the allocator had put
// it.)
struct alignas(64) RowSet {
    std::array<SubstitutionRow, kRowCount> rows;

    // `new RowSet` places the set at the first line of an ordinary allocation one line
    // longer (row_set.cpp), and `delete` frees that allocation.
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* set, std::align_val_t alignment) noexcept;
};

static_assert(sizeof(SubstitutionRow) == kRowBytes);
static_assert(sizeof(RowSet) == kRowCount * kRowBytes);

// A row set decodes every token of its object, so it is wiped when released.
using RowSetOwner = std::unique_ptr<RowSet, WipingDelete>;

// The same key and step give the same 51200 bytes on every run and every host.
// One allocation; throws std::bad_alloc when it cannot be had.
RowSetOwner build_row_set(std::uint64_t key, std::uint8_t step);

// The engines build_row_set chooses from (the shape of platform/engine.hpp). All give
// the same bytes; tests build with each one that runs here.
enum class RowSetEngine {
    Portable,  // plain C++
    Avx2,
    Avx512,    // F, VL, BW, DQ and VBMI
};

bool engine_available(RowSetEngine engine) noexcept;

// The widest engine the processor and VELMORS_PORTABLE allow; decided once per process.
RowSetEngine default_row_set_engine() noexcept;

// build_row_set with a named engine, which must be available.
RowSetOwner build_row_set(RowSetEngine engine, std::uint64_t key, std::uint8_t step);

}  // namespace velmors
