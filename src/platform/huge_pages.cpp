#include "platform/huge_pages.hpp"

#include <cstdint>
#include <cstdio>

#include "platform/whole_pages.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmors {

std::size_t huge_page_size() noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Read once: the size is fixed while the kernel runs.
    static const std::size_t size = [] {
        std::size_t bytes = 0;
        if (std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
            unsigned long long value = 0;
            if (std::fscanf(file, "%llu", &value) == 1 && value != 0 && (value & (value - 1)) == 0) {
                bytes = static_cast<std::size_t>(value);
            }
            std::fclose(file);
        }
        return bytes;
    }();
    return size;
#else
    return 0;
#endif
}

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = huge_page_size();
    if (huge == 0 || size < huge) return;
    const WholePages pages = whole_pages(data, size, huge);
    if (!pages.empty()) (void)madvise(pages.start(), pages.bytes(), MADV_HUGEPAGE);
#endif
}

}  // namespace velmors
