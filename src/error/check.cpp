#include "error/check.hpp"

namespace velmors {

void fail_check(const char* message) { throw InternalFailure(message); }

}  // namespace velmors
