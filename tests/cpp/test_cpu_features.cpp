// The processor's features as the library detects them (CPUID and XGETBV) against the
// kernel's own report in /proc/cpuinfo, which lists a feature only when the processor has
// it and the kernel saves the registers it needs.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/cpu_features.hpp"

namespace velmors {
namespace {

#if defined(__x86_64__)

std::set<std::string> kernel_flags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string word; words >> word;) flags.insert(word);
            return flags;
        }
    }
    return {};
}

TEST(CpuFeatures, AgreeWithTheKernel) {
    const std::set<std::string> flags = kernel_flags();
    if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    const auto has = [&](const char* flag) { return flags.count(flag) != 0; };
    const CpuFeatures& cpu = cpu_features();
    EXPECT_EQ(cpu.ssse3, has("ssse3"));
    EXPECT_EQ(cpu.sse41, has("sse4_1"));
    EXPECT_EQ(cpu.avx2, has("avx2"));
    EXPECT_EQ(cpu.avx512f, has("avx512f"));
    EXPECT_EQ(cpu.avx512_bytes, has("avx512f") && has("avx512vl") && has("avx512bw") && has("avx512dq") &&
                                    has("avx512vbmi"));
    EXPECT_EQ(cpu.sha, has("sha_ni"));
    EXPECT_FALSE(cpu.arm_sha2);
}

#endif

}  // namespace
}  // namespace velmors
