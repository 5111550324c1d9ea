// The UTF-8 validator against the reference built from Table 3-7: the same first fault,
// at the same index, of the same length or "incomplete", and is_valid_utf8 agreeing.
// Each input is also checked from a few bytes in, so the wide paths see every alignment
// and every way a sequence can straddle their blocks.
#include <cstdint>
#include <span>

#include "cipher/utf8.hpp"
#include "reference.hpp"

namespace {

using reference::expect;

void check(std::span<const std::uint8_t> bytes) {
    const auto expected = reference::find_utf8_fault(bytes.data(), bytes.size());
    const auto fault = velmors::find_utf8_fault(bytes);
    expect(fault.has_value() == expected.has_value(), "validator disagrees on validity");
    expect(velmors::is_valid_utf8(bytes) == !expected.has_value(), "is_valid_utf8 disagrees on validity");
    if (fault) {
        expect(fault->index == expected->index, "fault index differs");
        expect(fault->length == expected->length, "fault length differs");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t skip : {0, 1, 3}) {
        if (skip <= size) check(bytes.subspan(skip));
    }
    return 0;
}
