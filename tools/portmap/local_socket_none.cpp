// Platforms without the local socket: every caller comes over the network.
#include "local_socket.hpp"

namespace portmap::local_socket {

bool supported() { return false; }

SOCKET open(const std::string &, std::string *error) {
  *error = "this platform has no local socket";
  return INVALID_SOCKET;
}

SOCKET accept_one(SOCKET) { return INVALID_SOCKET; }

std::optional<std::string> peer_owner(SOCKET) { return std::nullopt; }

void close(SOCKET, const std::string &) {}

} // namespace portmap::local_socket
