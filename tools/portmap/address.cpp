/*
 * Converts between socket addresses, host-order endpoints and the dotted text of universal
 * addresses. Socket fields are read and written byte by byte, most significant first, so the
 * result does not depend on the byte order of the machine. Both parsers share one helper that
 * works from the end of the text, because the port is the last two numbers whatever form the host
 * before it has. They answer nothing on malformed text instead of a partial result.
 */
#include "address.hpp"

#include <cstdio>
#include <cstring>

namespace portmap {

// Port bytes 0x00 0x6f give 0 << 8 | 111, which is 111.
endpoint endpoint_of(const sockaddr_in &address) {
  const auto *host = reinterpret_cast<const unsigned char *>(&address.sin_addr);
  const auto *port = reinterpret_cast<const unsigned char *>(&address.sin_port);
  endpoint where;
  where.host = uint32_t(host[0]) << 24 | uint32_t(host[1]) << 16 | uint32_t(host[2]) << 8 | host[3];
  where.port = uint16_t(port[0] << 8 | port[1]);
  return where;
}

sockaddr_in sockaddr_of(endpoint where) {
  sockaddr_in address;
  // Clears the padding too, so that no stack bytes are left in the structure.
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  auto *host = reinterpret_cast<unsigned char *>(&address.sin_addr);
  auto *port = reinterpret_cast<unsigned char *>(&address.sin_port);
  for (int i = 0; i < 4; ++i) host[i] = static_cast<unsigned char>(where.host >> (24 - 8 * i));
  port[0] = static_cast<unsigned char>(where.port >> 8);
  port[1] = static_cast<unsigned char>(where.port);
  return address;
}

// The family is checked first, since the address bytes mean an IPv4 host only under AF_INET.
bool is_loopback(const sockaddr_in &address) {
  return address.sin_family == AF_INET && is_loopback(endpoint_of(address).host);
}

std::string ipv4_text(uint32_t host) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(host >> 24), unsigned(host >> 16 & 255),
                unsigned(host >> 8 & 255), unsigned(host & 255));
  return text;
}

std::string ipv4_uaddr(endpoint where) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u.%u.%u", unsigned(where.host >> 24), unsigned(where.host >> 16 & 255),
                unsigned(where.host >> 8 & 255), unsigned(where.host & 255), unsigned(where.port >> 8),
                unsigned(where.port & 255));
  return text;
}

namespace {

// Splits text into dot-separated decimal numbers of at most 255, from the
// end; answers how many it took (at most `count`), or -1 on anything else
// in those fields.
int trailing_numbers(const std::string &text, unsigned *numbers, int count, std::size_t *rest) {
  std::size_t end = text.size();
  for (int i = count - 1; i >= 0; --i) {
    // The first field (i == 0) looks for no dot and takes everything from the start, so a surplus
    // field puts a dot among its characters and fails the digit check. For "0.111" and two fields,
    // 111 is read after the dot, then end moves to the dot and 0 is read.
    std::size_t dot = i > 0 ? text.rfind('.', end ? end - 1 : 0) : std::string::npos;
    std::size_t begin = dot == std::string::npos ? 0 : dot + 1;
    if (i > 0 && dot == std::string::npos) return -1;
    // Refuses empty fields, as in "1..2", and with at most three digits value cannot overflow.
    if (begin >= end || end - begin > 3) return -1;
    unsigned value = 0;
    for (std::size_t k = begin; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return -1;
      value = value * 10 + unsigned(text[k] - '0');
    }
    if (value > 255) return -1;
    numbers[i] = value;
    *rest = begin;
    end = dot;
  }
  return count;
}

} // namespace

std::optional<endpoint> parse_ipv4_uaddr(const std::string &text) {
  unsigned n[6];
  std::size_t rest = 0;
  // 23 is the longest valid form: six numbers of three digits and five dots.
  if (text.size() > 23 || trailing_numbers(text, n, 6, &rest) != 6 || rest != 0) return std::nullopt;
  endpoint where;
  where.host = n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3];
  where.port = uint16_t(n[4] << 8 | n[5]);
  return where;
}

std::optional<uint16_t> uaddr_port(const std::string &text) {
  std::size_t second = text.rfind('.');
  // A dot at position 0 has nothing before it, and second - 1 would wrap around.
  if (second == std::string::npos || second == 0) return std::nullopt;
  std::size_t first = text.rfind('.', second - 1);
  if (first == std::string::npos || first == 0) return std::nullopt;
  unsigned n[2];
  std::size_t rest = 0;
  // Only the text after the second dot from the end is parsed: "::1.0.111" leaves "0.111", which
  // is port 111.
  if (trailing_numbers(text.substr(first + 1), n, 2, &rest) != 2) return std::nullopt;
  return uint16_t(n[0] << 8 | n[1]);
}

} // namespace portmap
