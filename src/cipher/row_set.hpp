// The secret substitution material of one object: 100 keyed permutations of the byte
// values, each stored with its inverse, generated deterministically from key and step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace velmors {

inline constexpr std::size_t ROW_COUNT = 100;
inline constexpr std::size_t ROW_BYTES = 512;

struct SubstitutionRow {
    std::array<std::uint8_t, 256> forward;  // plaintext byte -> substituted byte
    std::array<std::uint8_t, 256> inverse;  // substituted byte -> plaintext byte
};

struct RowSet {
    std::array<SubstitutionRow, ROW_COUNT> rows;
};

static_assert(sizeof(SubstitutionRow) == ROW_BYTES);
static_assert(sizeof(RowSet) == ROW_COUNT * ROW_BYTES);

// The same key and step give the same 51200 bytes on every run and every host.
// One allocation; throws std::bad_alloc when it cannot be had.
std::unique_ptr<RowSet> build_row_set(std::uint64_t key, std::uint8_t step);

}  // namespace velmors
