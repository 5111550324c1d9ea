// The huge-page hint marks exactly the aligned blocks inside a buffer, as the kernel's
// own account of the mapping (/proc/self/smaps) shows, and never changes its contents.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "platform/huge_pages.hpp"

namespace velmors {
namespace {

// The VmFlags line of the mapping that contains `address`, or "" if there is none.
std::string vm_flags_at(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= address && address < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return "";
}

bool advised(std::uintptr_t address) { return vm_flags_at(address).find(" hg ") != std::string::npos; }

TEST(HugePages, OnlyTheAlignedInteriorOfALargeBufferIsAdvised) {
    const std::size_t huge = huge_page_size();
    if (huge == 0) GTEST_SKIP() << "no transparent huge pages in this kernel";
    // A mapping of its own, so that no other allocation shares its flags.
    const std::size_t length = 6 * huge;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const auto base = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (base + huge - 1) & ~(huge - 1);
    // The control: the same advice given directly to the last aligned block. An emulator
    // (qemu-user) accepts it without passing it on, and then there is nothing to see.
    const std::uintptr_t control = aligned + 4 * huge;
    ASSERT_EQ(madvise(reinterpret_cast<void*>(control), huge, MADV_HUGEPAGE), 0);
    if (!advised(control)) {
        munmap(mapping, length);
        GTEST_SKIP() << "madvise does not reach the kernel here";
    }
    auto* bytes = static_cast<unsigned char*>(mapping);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + 7);

    // Smaller than one huge page, wherever it lies: nothing.
    advise_huge_pages(reinterpret_cast<void*>(aligned), huge - 1);
    EXPECT_FALSE(advised(aligned));

    // From one byte past an aligned address for three huge pages: only the two whole
    // aligned blocks inside, not the partial ones around them.
    const std::uintptr_t start = aligned + 1;
    advise_huge_pages(reinterpret_cast<void*>(start), 3 * huge);
    EXPECT_FALSE(advised(aligned));
    EXPECT_TRUE(advised(aligned + huge));
    EXPECT_TRUE(advised(aligned + 3 * huge - 1));
    EXPECT_FALSE(advised(aligned + 3 * huge));

    for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 31 + 7)) << i;
    }
    munmap(mapping, length);
}

}  // namespace
}  // namespace velmors
