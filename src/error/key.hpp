// Deciding the 64-bit key of a new object from the constructor's key and key_env.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error/expected.hpp"

namespace velmors {

// An explicit key wins and the environment is not read. Otherwise key_env names an
// environment variable that holds the key in decimal; with neither, KeyMissing.
// Every way the variable can be unusable gives KeyEnvInvalid.
Expected<std::uint64_t> resolve_key(std::optional<std::uint64_t> key,
                                    std::optional<std::string_view> key_env);

}  // namespace velmors
