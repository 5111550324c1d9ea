// Internal check failures: violations of the library's own invariants that ordinary
// input never reaches. They unwind to the entry point, which reports them; they are
// never used for bad input, which is answered with a VelmorError instead.
#pragma once

#include <stdexcept>

namespace velmors {

class InternalFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void fail_check(const char* message);

inline void check(bool condition, const char* message) {
    if (!condition) [[unlikely]] {
        fail_check(message);
    }
}

}  // namespace velmors
