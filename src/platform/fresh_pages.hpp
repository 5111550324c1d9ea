// Mapping the pages of a large, freshly allocated output buffer in one call instead of
// one trap per page. Memory that the C library has just taken from the kernel (a new
// mapping, or the heap grown or given back in between) is mapped only as it is first
// written, and on this project's machines each 4 KiB page then costs about 0.9 µs:
// writing a 1.4 MB token into fresh memory took 300 µs, against 138 µs with its pages
// populated first by one madvise(MADV_POPULATE_WRITE) call (Linux 5.14 and later).
#pragma once

#include <cstddef>

namespace velmors {

// Buffers smaller than this are left alone: they mostly come from memory the allocator
// has already touched, and a fresh one has only a few pages to fault.
inline constexpr std::size_t kPopulateFrom = 64 * 1024;

// Populates, writable, the pages lying wholly inside data[0..size) when the buffer is at
// least kPopulateFrom bytes and its last whole page is not yet mapped (memory being
// reused is then left as it is, for the price of one mincore call). Only a hint: contents
// are unchanged, and any failure (an older kernel, a sandbox that refuses the call) is
// ignored, the pages then being mapped as they are first written.
void populate_fresh_pages(void* data, std::size_t size) noexcept;

}  // namespace velmors
