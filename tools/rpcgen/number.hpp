// Integers of the interface language: decimal, hexadecimal (0x) and octal
// (leading 0) literals, and signed values from -2^63 to 2^64 - 1, which is
// what 64-bit constants of either sign need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rpcgen {

// The literal's value, or nothing for a malformed literal or one above
// 2^64 - 1.
std::optional<uint64_t> parse_unsigned(const std::string &text);

struct integer {
  bool negative = false;
  uint64_t magnitude = 0; // at most 2^63 when negative

  static integer of(int64_t v) {
    return v < 0 ? integer{true, uint64_t{0} - static_cast<uint64_t>(v)} : integer{false, static_cast<uint64_t>(v)};
  }
  bool operator==(const integer &o) const {
    return magnitude == o.magnitude && (negative == o.negative || magnitude == 0);
  }
  bool fits_int32() const { return negative ? magnitude <= 0x80000000u : magnitude <= 0x7fffffffu; }
  bool fits_uint32() const { return !negative || magnitude == 0 ? magnitude <= 0xffffffffu : false; }
  bool fits_int64() const { return negative ? magnitude <= (uint64_t{1} << 63) : magnitude < (uint64_t{1} << 63); }
  // As a 64-bit pattern (two's complement for negatives).
  uint64_t bits() const { return negative ? uint64_t{0} - magnitude : magnitude; }
  std::string text() const {
    std::string digits = std::to_string(magnitude);
    return negative && magnitude ? "-" + digits : digits;
  }
};

} // namespace rpcgen
