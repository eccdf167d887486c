// Platforms without the portmapper's local socket: changes go through the
// network.
#include "local_socket.hpp"

namespace tools::local_socket {

SOCKET connect(std::string *why) {
  *why = "this platform has no local socket";
  return INVALID_SOCKET;
}

void close(SOCKET) {}

} // namespace tools::local_socket
