// Every engine of each accelerated algorithm, with a name for test output, so that a test
// can run its inputs through each engine this processor has.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "cipher/chacha.hpp"
#include "cipher/row_set.hpp"
#include "cipher/utf8.hpp"
#include "hmac/sha256.hpp"

namespace velmors::testing {

// These tables list every enumerator of each engine type, including ones this processor may lack.
// They are constexpr arrays, so a value-parameterised suite can take one whole as its parameter
// list.
inline constexpr Sha256Engine kSha256Engines[] = {Sha256Engine::Portable, Sha256Engine::ShaExtensions,
                                                  Sha256Engine::ArmSha2};
inline constexpr Utf8Engine kUtf8Engines[] = {Utf8Engine::Portable, Utf8Engine::Ssse3, Utf8Engine::Avx2,
                                              Utf8Engine::Avx512};
inline constexpr RowSetEngine kRowSetEngines[] = {RowSetEngine::Portable, RowSetEngine::Avx2, RowSetEngine::Avx512};
inline constexpr ChachaEngine kChachaEngines[] = {ChachaEngine::Portable, ChachaEngine::Avx2, ChachaEngine::Avx512};

inline const char* engine_name(Sha256Engine engine) {
    switch (engine) {
        case Sha256Engine::Portable: return "Portable";
        case Sha256Engine::ShaExtensions: return "ShaExtensions";
        case Sha256Engine::ArmSha2: return "ArmSha2";
    }
    // Reached only for a value outside the named enumerators, such as an integer cast to the enum.
    // With no default label, the compiler can warn when a new enumerator is left out of the
    // switch.
    return "?";
}

inline const char* engine_name(Utf8Engine engine) {
    switch (engine) {
        case Utf8Engine::Portable: return "Portable";
        case Utf8Engine::Ssse3: return "Ssse3";
        case Utf8Engine::Avx2: return "Avx2";
        case Utf8Engine::Avx512: return "Avx512";
    }
    // Same fallback as the Sha256 overload, for unnamed Utf8Engine values.
    return "?";
}

inline const char* engine_name(RowSetEngine engine) {
    switch (engine) {
        case RowSetEngine::Portable: return "Portable";
        case RowSetEngine::Avx2: return "Avx2";
        case RowSetEngine::Avx512: return "Avx512";
    }
    // Same fallback for unnamed RowSetEngine values.
    return "?";
}

inline const char* engine_name(ChachaEngine engine) {
    switch (engine) {
        case ChachaEngine::Portable: return "Portable";
        case ChachaEngine::Avx2: return "Avx2";
        case ChachaEngine::Avx512: return "Avx512";
    }
    // Same fallback for unnamed ChachaEngine values.
    return "?";
}

// Names the instances of a test suite parameterised by an engine.
struct EngineParamName {
    // The type of info.param picks the matching engine_name overload. GoogleTest needs each
    // instance name to be distinct within the suite and to use only letters, digits and
    // underscores, which these enumerator spellings satisfy.
    template <typename Engine>
    std::string operator()(const ::testing::TestParamInfo<Engine>& info) const {
        return engine_name(info.param);
    }
};

}  // namespace velmors::testing
