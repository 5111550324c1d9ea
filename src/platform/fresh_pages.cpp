#include "platform/fresh_pages.hpp"

#include <cstdint>

#include "platform/whole_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Older C library headers lack the advice; kernels before 5.14 refuse it with EINVAL.
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

namespace velmors {

void populate_fresh_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__)
    if (size < kPopulateFrom) return;
    static const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const WholePages pages = whole_pages(data, size, page);
    if (pages.empty()) return;
    // The last page stands for the buffer: fresh memory (a new mapping, or the heap grown
    // to make room) is unmapped at its end, memory being reused is mapped there. A buffer
    // that is partly reused and ends in fresh memory is populated whole; its mapped pages
    // are only looked up.
    unsigned char resident = 0;
    if (mincore(reinterpret_cast<void*>(pages.last - page), page, &resident) != 0 || (resident & 1) != 0) return;
    (void)madvise(pages.start(), pages.bytes(), MADV_POPULATE_WRITE);
#endif
}

}  // namespace velmors
