/*
 * Turns a literal's text into a 64-bit value in one pass from left to right, once its prefix has
 * fixed the base.
 */
#include "number.hpp"

namespace rpcgen {

std::optional<uint64_t> parse_unsigned(const std::string &text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  uint64_t base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
    if (text.size() == 2) return std::nullopt;
  } else if (text[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    uint64_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
    // Refuses the 8 in 08 and the a in 1a.
    if (d >= base) return std::nullopt;
    // Tested before multiplying, since v * base + d could wrap: in base 10 with d = 6, v may be at
    // most 1844674407370955160.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

} // namespace rpcgen
