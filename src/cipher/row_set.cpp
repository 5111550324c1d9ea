#include "cipher/row_set.hpp"

#include <algorithm>

#include "cipher/index_chooser.hpp"
#include "cipher/table_rng.hpp"

namespace velmors {

std::unique_ptr<RowSet> build_row_set(std::uint64_t key, std::uint8_t step) {
    auto set = std::make_unique_for_overwrite<RowSet>();
    TableRng generator(key);
    // The shuffled permutation, written twice in a row so that the entries `step` places
    // after and before position k are cycle[k + step] and cycle[k + 256 - step].
    std::array<std::uint8_t, 512> cycle{};

    for (SubstitutionRow& row : set->rows) {
        // Every row shuffles the identity afresh with a fresh chooser; only the word
        // stream carries over from the previous row. Position j still holds j when step j
        // comes (earlier swaps only touch positions below j), so exchanging perm[j] and
        // perm[i] is a copy of perm[i] to j and a store of j at i.
        IndexChooser chooser;
        for (std::uint32_t j = 0; j < 256; ++j) {
            const std::uint32_t i = chooser.next_index(generator);
            cycle[j] = cycle[i];
            cycle[i] = static_cast<std::uint8_t>(j);
        }
        std::copy_n(cycle.begin(), 256, cycle.begin() + 256);

        // Read the permutation as a cycle: forward[x] is the entry `step` places after x,
        // inverse[x] the entry `step` places before it.
        for (std::size_t k = 0; k < 256; ++k) {
            const std::uint8_t x = cycle[k];
            row.forward[x] = cycle[k + step];
            row.inverse[x] = cycle[k + 256 - step];
        }
    }
    return set;
}

}  // namespace velmors
