#include "cipher/row_set.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "cipher/index_chooser.hpp"
#include "cipher/row_set_x86.hpp"
#include "cipher/table_rng.hpp"
#include "error/check.hpp"
#include "platform/cpu_features.hpp"
#include "platform/engine.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {
namespace {

// The straightforward construction, one row after another: shuffle the identity with
// a fresh chooser on the shared word stream, then read the permutation as a cycle.
// It needs nothing beyond standard C++ and is the definition the faster engines
// reproduce.

void build_portable(std::uint64_t key, std::uint8_t step, RowSet& set) {
    TableRng generator(key);
    // The shuffled permutation, written twice in a row so that the entries `step` places
    // after and before position k are cycle[k + step] and cycle[k + 256 - step]. It holds
    // the last row's permutation when the build ends, so it is wiped then.
    Wiped<std::array<std::uint8_t, 512>> last_cycle{};
    std::array<std::uint8_t, 512>& cycle = *last_cycle;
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

}  // namespace

// A row set asks the allocator for an ordinary block one line longer than itself and
// starts at the block's first line boundary past its start, rather than asking for an
// aligned block. The C library serves an aligned request by taking a block bigger still,
// trimming it to the boundary and freeing the trimmed ends, so a freed set's block is
// smaller than the next aligned request and cannot be taken back for it. A block of one
// size every time can, as an unaligned set's was. (Measured with glibc: 2,000 sets, each
// freed between other allocations that come and go, left a heap of 1.9-2.2 MiB with
// aligned blocks, and of 370-420 KiB with these.) The byte just before the set records
// how far past the block's start it lies (1 to 64).
void* RowSet::operator new(std::size_t size, std::align_val_t alignment) {
    const auto line = static_cast<std::size_t>(alignment);
    auto* block = static_cast<std::byte*>(::operator new(size + line));
    const std::size_t shift = line - reinterpret_cast<std::uintptr_t>(block) % line;
    std::byte* set = block + shift;
    set[-1] = static_cast<std::byte>(shift);
    return set;
}

void RowSet::operator delete(void* set, std::align_val_t) noexcept {
    auto* start = static_cast<std::byte*>(set);
    ::operator delete(start - static_cast<std::size_t>(start[-1]));
}

bool engine_available(RowSetEngine engine) noexcept {
    [[maybe_unused]] const CpuFeatures& cpu = cpu_features();
    switch (engine) {
        case RowSetEngine::Portable: return true;
#if defined(__x86_64__)
        case RowSetEngine::Avx2: return cpu.avx2;
        case RowSetEngine::Avx512: return cpu.avx2 && cpu.avx512_bytes;
#else
        default: return false;
#endif
    }
    return false;
}

RowSetEngine default_row_set_engine() noexcept {
    static const RowSetEngine engine = fastest_available({RowSetEngine::Avx512, RowSetEngine::Avx2});
    return engine;
}

RowSetOwner build_row_set(RowSetEngine engine, std::uint64_t key, std::uint8_t step) {
    check(engine_available(engine), "row set engine not available here");
    RowSetOwner set(new RowSet);  // left unset: the engine writes every byte
    switch (engine) {
#if defined(__x86_64__)
        case RowSetEngine::Avx512:
            row_plan::build_row_set_avx512(key, step, *set);
            break;
        case RowSetEngine::Avx2:
            row_plan::build_row_set_avx2(key, step, *set);
            break;
#endif
        default:
            build_portable(key, step, *set);
            break;
    }
    return set;
}

RowSetOwner build_row_set(std::uint64_t key, std::uint8_t step) {
    return build_row_set(default_row_set_engine(), key, step);
}

}  // namespace velmors
