// The library's error kinds. An operation returns its result or exactly one kind;
// a kind carries nothing but its identity, and its text is a fixed message.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmors {

enum class VelmorError : std::uint8_t {
    KeyMissing = 0,
    KeyEnvInvalid = 1,
    InvalidToken = 2,
    DataModified = 3,
    Utf8Invalid = 4,
    Base64Invalid = 5,
};

// The message users see, exactly as it is raised.
constexpr std::string_view message(VelmorError error) noexcept {
    switch (error) {
    case VelmorError::KeyMissing: return "The key or key_env must be passed";
    case VelmorError::KeyEnvInvalid: return "The value of key_env is invalid.";
    case VelmorError::InvalidToken: return "Invalid token";
    case VelmorError::DataModified: return "The data has been modified.";
    case VelmorError::Utf8Invalid: return "UTF-8 invalid";
    case VelmorError::Base64Invalid: return "base64 is invalid";
    }
    return "unknown error";
}

}  // namespace velmors
