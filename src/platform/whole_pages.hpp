// The pages of a given size that lie wholly inside a buffer, for advice to the kernel,
// which takes only whole, aligned pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmors {

struct WholePages {
    std::uintptr_t first;  // the first page's address
    std::uintptr_t last;   // the end of the last page; equal to `first` when none fits

    void* start() const noexcept { return reinterpret_cast<void*>(first); }
    std::size_t bytes() const noexcept { return last - first; }
    bool empty() const noexcept { return last == first; }
};

// `page` must be a power of two.
inline WholePages whole_pages(const void* data, std::size_t size, std::uintptr_t page) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + size) & ~(page - 1);
    return last > first ? WholePages{first, last} : WholePages{first, first};
}

}  // namespace velmors
