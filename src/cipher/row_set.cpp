#include "cipher/row_set.hpp"

#include "cipher/index_chooser.hpp"
#include "cipher/table_rng.hpp"

namespace velmors {

std::unique_ptr<RowSet> build_row_set(std::uint64_t key, std::uint8_t step) {
    auto set = std::make_unique_for_overwrite<RowSet>();
    TableRng generator(key);
    std::array<std::uint8_t, 256> perm;
    std::array<std::uint8_t, 256> inv;

    for (SubstitutionRow& row : set->rows) {
        // Every row shuffles the identity afresh with a fresh chooser; only the word
        // stream carries over from the previous row.
        for (unsigned k = 0; k < 256; ++k) perm[k] = static_cast<std::uint8_t>(k);
        IndexChooser chooser;
        for (std::uint32_t j = 0; j < 256; ++j) {
            const std::uint32_t i = chooser.next_index(generator);
            std::swap(perm[j], perm[i]);
        }
        for (unsigned k = 0; k < 256; ++k) inv[perm[k]] = static_cast<std::uint8_t>(k);

        // Read perm as a cycle: forward[x] is the entry `step` places after x,
        // inverse[x] the entry `step` places before it.
        for (unsigned x = 0; x < 256; ++x) {
            row.forward[x] = perm[static_cast<std::uint8_t>(inv[x] + step)];
            row.inverse[x] = perm[static_cast<std::uint8_t>(inv[x] - step)];
        }
    }
    return set;
}

}  // namespace velmors
