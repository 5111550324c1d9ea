// What the processor offers beyond baseline x86-64 or AArch64, asked once per process, and the
// switch that turns every accelerated path off: VELMORS_PORTABLE=1 in the environment
// before first use, so the portable code can be exercised on any machine.
#pragma once

namespace velmors {

struct CpuFeatures {
    bool ssse3 = false;
    bool sse41 = false;
    bool avx2 = false;  // with the operating system saving the wide registers
    bool avx512f = false;
    bool avx512_bytes = false;  // AVX-512 VL, BW, DQ and VBMI: byte and word work in any width
    bool sha = false;   // the SHA-256 extensions
    bool arm_sha2 = false;  // AArch64: the ARMv8 SHA-256 instructions
};

// As the processor reports them, whatever the environment says.
const CpuFeatures& cpu_features() noexcept;

// True when VELMORS_PORTABLE is set to anything but "" or "0": every algorithm then uses
// its portable engine unless a caller names another one.
bool portable_forced() noexcept;

}  // namespace velmors
