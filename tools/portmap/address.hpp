// IPv4 socket addresses and universal addresses ("h1.h2.h3.h4.p1.p2"), the
// address forms the portmapper speaks, written by hand so that shared code
// needs no byte-order helper of a socket library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tolvar/rpc.h"

namespace portmap {

// An IPv4 address and port, both in host order.
struct endpoint {
  uint32_t host = 0;
  uint16_t port = 0;
};

endpoint endpoint_of(const sockaddr_in &address);
sockaddr_in sockaddr_of(endpoint where);

// 127.0.0.0/8.
inline bool is_loopback(uint32_t host) { return (host >> 24) == 127; }
// An AF_INET address of the loopback network; anything else (a local
// socket's peer included) is not.
bool is_loopback(const sockaddr_in &address);

inline constexpr uint32_t loopback_host = 0x7F000001;

// "h1.h2.h3.h4", for messages.
std::string ipv4_text(uint32_t host);
// "h1.h2.h3.h4.p1.p2".
std::string ipv4_uaddr(endpoint where);
// The IPv4 universal address, or nothing when text is not one (six decimal
// numbers of at most 255, nothing else).
std::optional<endpoint> parse_ipv4_uaddr(const std::string &text);
// The port of any universal address: its last two numbers (the IPv6 form
// "x:...:y.p1.p2" included); nothing when they are not there.
std::optional<uint16_t> uaddr_port(const std::string &text);

} // namespace portmap
