#include "platform/cpu_features.hpp"

#include <cstdint>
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

#if defined(__x86_64__)

// The state components the operating system saves on a context switch (XCR0). Asked with
// the instruction itself rather than through compiler run-time support, which not every
// toolchain that builds the module provides.
std::uint64_t saved_state_components() noexcept {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

#endif

CpuFeatures detect() noexcept {
    CpuFeatures features;
#if defined(__x86_64__)
    // CPUID leaf 1 and leaf 7 (Intel SDM vol. 2A, CPUID). __get_cpuid and
    // __get_cpuid_count check the highest supported leaf first, so a CPU without a leaf
    // reads as lacking its features, never as garbage.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.ssse3 = (ecx & bit_SSSE3) != 0;
    features.sse41 = (ecx & bit_SSE4_1) != 0;
    // Wide registers are usable only if the operating system saves them: XMM and YMM
    // state (XCR0 bits 1-2) for AVX2; also the opmask and the upper ZMM state (bits 5-7)
    // for AVX-512.
    const bool os_saves_state = (ecx & bit_OSXSAVE) != 0;
    const std::uint64_t xcr0 = os_saves_state ? saved_state_components() : 0;
    const bool ymm_saved = (xcr0 & 0x06) == 0x06;
    const bool zmm_saved = ymm_saved && (xcr0 & 0xE0) == 0xE0;
    const bool avx = (ecx & bit_AVX) != 0 && ymm_saved;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
    features.sha = (ebx & bit_SHA) != 0;
    features.avx2 = avx && (ebx & bit_AVX2) != 0;
    features.avx512f = features.avx2 && zmm_saved && (ebx & bit_AVX512F) != 0;
    features.avx512_bytes = features.avx512f && (ebx & bit_AVX512VL) != 0 && (ebx & bit_AVX512BW) != 0 &&
                            (ebx & bit_AVX512DQ) != 0 && (ecx & bit_AVX512VBMI) != 0;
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
