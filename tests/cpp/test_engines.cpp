// How every accelerated algorithm picks its engine: the portable engine runs anywhere,
// the default is the fastest engine this processor runs, and VELMORS_PORTABLE (read here
// from the environment, independently of the library) turns every default portable. The
// suite runs once as it is and once with VELMORS_PORTABLE=1, so both branches are taken.
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/cpu_features.hpp"
#include "support/engines.hpp"

namespace velmors {
namespace {

bool portable_in_environment() {
    const char* value = std::getenv("VELMORS_PORTABLE");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

TEST(Engines, PortableSwitchFollowsTheEnvironment) {
    EXPECT_EQ(portable_forced(), portable_in_environment());
}

// The engine a default must be: the first available of `fastest_first`, else Portable.
template <typename Engine, std::size_t N>
Engine expected_default(const Engine (&fastest_first)[N]) {
    if (portable_in_environment()) return Engine::Portable;
    for (const Engine engine : fastest_first) {
        if (engine_available(engine)) return engine;
    }
    return Engine::Portable;
}

TEST(Engines, DefaultIsTheFastestAvailableUnlessForcedPortable) {
    const CpuFeatures& cpu = cpu_features();
    EXPECT_EQ(default_sha256_engine(), expected_default({Sha256Engine::ShaExtensions, Sha256Engine::ArmSha2}));
    EXPECT_EQ(default_utf8_engine(), expected_default({Utf8Engine::Avx512, Utf8Engine::Avx2, Utf8Engine::Ssse3}));
    EXPECT_EQ(default_row_set_engine(), expected_default({RowSetEngine::Avx512, RowSetEngine::Avx2}));
    EXPECT_EQ(default_chacha_engine(), expected_default({ChachaEngine::Avx512, ChachaEngine::Avx2}));
    // What each engine needs, from the processor's own report.
    EXPECT_EQ(engine_available(Sha256Engine::ShaExtensions), cpu.sha && cpu.sse41 && cpu.ssse3);
    EXPECT_EQ(engine_available(Sha256Engine::ArmSha2), cpu.arm_sha2);
    EXPECT_EQ(engine_available(Utf8Engine::Avx2), cpu.avx2);
    EXPECT_EQ(engine_available(Utf8Engine::Avx512), cpu.avx512_bytes);
    EXPECT_EQ(engine_available(RowSetEngine::Avx512), cpu.avx2 && cpu.avx512_bytes);
    EXPECT_EQ(engine_available(ChachaEngine::Avx512), cpu.avx2 && cpu.avx512f);
}

TEST(Engines, PortableIsAlwaysAvailable) {
    EXPECT_TRUE(engine_available(Sha256Engine::Portable));
    EXPECT_TRUE(engine_available(Utf8Engine::Portable));
    EXPECT_TRUE(engine_available(RowSetEngine::Portable));
    EXPECT_TRUE(engine_available(ChachaEngine::Portable));
}

}  // namespace
}  // namespace velmors
