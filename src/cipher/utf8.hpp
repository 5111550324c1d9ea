// UTF-8 well-formedness as the Unicode Standard defines it (Table 3-7): no overlong
// forms, no surrogates, nothing above U+10FFFF. A fault is reported the way CPython's
// own decoder reports it, so messages read the same on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmors {

struct Utf8Fault {
    std::size_t index;    // first byte of the first ill-formed sequence
    std::uint8_t length;  // 0: the data ends inside a sequence that was fine so far;
                          // 1..3: bytes rejected together (the bad lead byte alone,
                          // or the bytes before the first disallowed follower)
};

// nullopt when bytes is well formed, otherwise the first fault.
std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes) noexcept;

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

// "incomplete utf-8 byte sequence from index I" or
// "invalid utf-8 sequence of N bytes from index I".
std::string utf8_fault_message(const Utf8Fault& fault);

}  // namespace velmors
