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

// The engines behind the two checks (the shape of platform/engine.hpp). Portable is a
// byte-at-a-time state machine; Ssse3, Avx2 and Avx512 check 16, 32 or 64 bytes at a
// time and hand over to the portable code only to locate a fault they have found. All
// give identical results.
enum class Utf8Engine { Portable, Ssse3, Avx2, Avx512 };

// Whether the CPU has what the engine needs, whatever VELMORS_PORTABLE says.
bool engine_available(Utf8Engine engine) noexcept;

// The engine the two checks above use: the widest available one, or Portable when
// VELMORS_PORTABLE is set. Decided once per process.
Utf8Engine default_utf8_engine() noexcept;

// The two checks on a named engine.
std::optional<Utf8Fault> find_utf8_fault(Utf8Engine engine, std::span<const std::uint8_t> bytes);
bool is_valid_utf8(Utf8Engine engine, std::span<const std::uint8_t> bytes);

}  // namespace velmors
