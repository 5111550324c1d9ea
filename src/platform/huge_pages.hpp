// Asking the kernel to back a large, freshly allocated output buffer with transparent
// huge pages. Without the hint (Linux's usual "madvise" setting), the first write to each
// 4 KiB page of new memory traps into the kernel once per page; on this project's
// machines, writing 22 MB (a 16 MiB token) into fresh memory took 5.6 ms against 0.76 ms
// into memory already mapped, and 3.0 ms once the buffer's 2 MiB-aligned interior was
// advised (5.6 MB: 1.3 ms, 0.18 ms and 0.34 ms).
#pragma once

#include <cstddef>

namespace velmors {

// Advises huge pages for the aligned huge-page-sized blocks lying wholly inside
// data[0..size); buffers too small to hold one are left alone. Only a hint: contents are
// unchanged, and any failure (no transparent huge pages in this kernel, a sandbox that
// refuses the call) is ignored, the pages then being mapped as they would have been.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// The huge page size this hint works with, as the kernel reports it; 0 where the kernel
// has none (then advise_huge_pages does nothing).
std::size_t huge_page_size() noexcept;

}  // namespace velmors
