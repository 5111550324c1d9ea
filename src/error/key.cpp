#include "error/key.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "error/decimal.hpp"

namespace velmors {
namespace {

// Guards this module's own reads of the environment. The module never writes to it,
// so readers only ever wait for each other's lock bookkeeping.
std::shared_mutex environment_lock;

// The key in the variable `name`, parsed where the environment holds it, so that its
// text is never copied into memory of ours.
std::optional<std::uint64_t> read_key_variable(const std::string& name) {
    std::shared_lock guard(environment_lock);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    // The value must be UTF-8 and then ASCII digits; since digits are ASCII, the digit
    // rule alone rejects every byte sequence that is not UTF-8.
    return parse_decimal_u64(value);
}

}  // namespace

Expected<std::uint64_t> resolve_key(std::optional<std::uint64_t> key,
                                    std::optional<std::string_view> key_env) {
    if (key) {
        return *key;
    }
    if (!key_env) {
        return VelmorError::KeyMissing;
    }
    const std::string name(*key_env);
    if (name.find('\0') != std::string::npos) {
        return VelmorError::KeyEnvInvalid;
    }
    // getenv finds nothing under the empty name, so that case needs no test of its own.
    const auto parsed = read_key_variable(name);
    if (!parsed) {
        return VelmorError::KeyEnvInvalid;
    }
    return *parsed;
}

}  // namespace velmors
