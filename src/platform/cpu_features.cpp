#include "platform/cpu_features.hpp"

#include <cstdlib>
#include <string_view>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace velmors {
namespace {

CpuFeatures detect() noexcept {
    CpuFeatures features;
#if defined(__x86_64__)
    __builtin_cpu_init();
    features.ssse3 = __builtin_cpu_supports("ssse3");
    features.sse41 = __builtin_cpu_supports("sse4.1");
    // These also check that the operating system saves the wide registers.
    features.avx2 = __builtin_cpu_supports("avx2");
    features.avx512f = __builtin_cpu_supports("avx512f");
    features.avx512_bytes = features.avx512f && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vbmi");
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid_count checks the highest supported leaf first, so a CPU without
    // leaf 7 reads as "no SHA", never as garbage.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        features.sha = (ebx & bit_SHA) != 0;
    }
#elif defined(__aarch64__)
    // The kernel reports what user space may run, under emulation too.
    features.arm_sha2 = (getauxval(AT_HWCAP) & HWCAP_SHA2) != 0;
#endif
    return features;
}

bool read_portable_switch() noexcept {
    const char* value = std::getenv("VELMORS_PORTABLE");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures features = detect();
    return features;
}

bool portable_forced() noexcept {
    static const bool forced = read_portable_switch();
    return forced;
}

}  // namespace velmors
