// Populating a large buffer's fresh pages maps exactly the pages wholly inside it, keeps
// every byte as it was, and leaves small buffers and memory being reused alone. The
// kernel's own account of which pages are mapped (mincore) is the judge.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/fresh_pages.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace velmors {
namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

bool mapped(const unsigned char* page) {
    unsigned char resident = 0;
    EXPECT_EQ(mincore(const_cast<unsigned char*>(page), kPage, &resident), 0);
    return (resident & 1) != 0;
}

// A private anonymous mapping of `pages` pages, none of them mapped yet, released at the
// end of the test.
class FreshPages : public ::testing::Test {
protected:
    void SetUp() override {
        // The control: the advice given directly to a page of a mapping of its own. Kernels
        // before 5.14 refuse it, and an emulator (qemu-user) may accept it without passing
        // it on, or not answer mincore; then there is nothing to see.
        unsigned char* probe = map(1);
        unsigned char resident = 0;
        const bool populates = madvise(probe, kPage, MADV_POPULATE_WRITE) == 0 &&
                               mincore(probe, kPage, &resident) == 0 && (resident & 1) != 0;
        munmap(probe, kPage);
        if (!populates) GTEST_SKIP() << "MADV_POPULATE_WRITE does not reach the kernel here";
    }
    void TearDown() override {
        if (mapping_ != nullptr) munmap(mapping_, length_);
    }

    unsigned char* map(std::size_t pages) {
        void* mapping = mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mapping, MAP_FAILED);
        return static_cast<unsigned char*>(mapping);
    }
    unsigned char* fresh(std::size_t pages) {
        length_ = pages * kPage;
        mapping_ = map(pages);
        return mapping_;
    }

private:
    unsigned char* mapping_ = nullptr;
    std::size_t length_ = 0;
};

TEST_F(FreshPages, OnlyThePagesWhollyInsideALargeFreshBufferAreMapped) {
    const std::size_t pages = kPopulateFrom / kPage + 4;
    unsigned char* base = fresh(pages);
    // The buffer starts 100 bytes into page 0, which holds data already, and ends 50
    // bytes into the last page.
    std::memset(base, 0x5A, kPage);
    unsigned char* data = base + 100;
    const std::size_t size = (pages - 1) * kPage + 50 - 100;

    populate_fresh_pages(data, size);

    for (std::size_t p = 1; p + 1 < pages; ++p) EXPECT_TRUE(mapped(base + p * kPage)) << "page " << p;
    EXPECT_FALSE(mapped(base + (pages - 1) * kPage)) << "the partial last page";
    for (std::size_t i = 0; i < kPage; ++i) ASSERT_EQ(base[i], 0x5A) << i;
    for (std::size_t i = kPage; i < (pages - 1) * kPage; ++i) ASSERT_EQ(base[i], 0) << i;
}

TEST_F(FreshPages, SmallBuffersAreLeftToFault) {
    unsigned char* base = fresh(kPopulateFrom / kPage);
    populate_fresh_pages(base, kPopulateFrom - 1);
    for (std::size_t p = 0; p < kPopulateFrom / kPage; ++p) EXPECT_FALSE(mapped(base + p * kPage)) << "page " << p;
}

TEST_F(FreshPages, ABufferWhoseLastPageIsMappedIsLeftAsItIs) {
    const std::size_t pages = kPopulateFrom / kPage + 2;
    unsigned char* base = fresh(pages);
    // Memory being reused: written before, here at its first and last pages only.
    base[0] = 1;
    base[pages * kPage - 1] = 2;

    populate_fresh_pages(base, pages * kPage);

    for (std::size_t p = 1; p + 1 < pages; ++p) EXPECT_FALSE(mapped(base + p * kPage)) << "page " << p;
    EXPECT_EQ(base[0], 1);
    EXPECT_EQ(base[pages * kPage - 1], 2);
}

}  // namespace
}  // namespace velmors
