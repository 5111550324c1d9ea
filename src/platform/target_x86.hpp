// Compiling single functions for instruction sets beyond baseline x86-64, so that the
// library as a whole still runs on any x86-64 processor. A function marked with one of
// these may run only after cpu_features() has reported what it needs.
#pragma once

#if defined(__x86_64__)

#define VELMORS_TARGET_SSSE3 __attribute__((target("ssse3")))
#define VELMORS_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#define VELMORS_TARGET_AVX2 __attribute__((target("avx2")))
#define VELMORS_TARGET_AVX512F __attribute__((target("avx2,avx512f")))
// AVX-512 F, VL, BW, DQ and VBMI: byte and word work in any vector width.
#define VELMORS_TARGET_AVX512_BYTES __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq,avx512vbmi")))

#endif

// Helpers of a vector kernel that must be inlined into it: out of line, their vector
// arguments would travel through memory.
#define VELMORS_ALWAYS_INLINE __attribute__((always_inline)) inline

// GCC's AVX-512 intrinsics start from a deliberately undefined register and so draw false
// uninitialized-use warnings once inlined (GCC bug 105593). Code that uses them sits
// between these two.
#if defined(__GNUC__) && !defined(__clang__)
#define VELMORS_AVX512_WARNINGS_OFF                                 \
    _Pragma("GCC diagnostic push")                                  \
    _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")           \
    _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define VELMORS_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define VELMORS_AVX512_WARNINGS_OFF
#define VELMORS_AVX512_WARNINGS_ON
#endif
