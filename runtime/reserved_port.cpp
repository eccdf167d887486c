// bindresvport: a socket bound to a free port below 1024, for callers of
// servers that trust only such ports.
#include <cstring>

#include "tolvar/control.h"
#include "platform/os.hpp"

namespace os = tolvar::os;

namespace {

constexpr uint16_t lowest_port = 512;
constexpr uint16_t port_count = 1024 - lowest_port;

} // namespace

// The search starts at a port that depends on the process, so that programs
// started together do not all contend for the same one. Only a port in use
// moves it on: a refusal of the range itself (no privilege) ends it at once.
int bindresvport(int sock, struct sockaddr_in *address) TOLVAR_NOTHROW {
  sockaddr_in any;
  if (!address) {
    std::memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    address = &any;
  } else if (address->sin_family != AF_INET) {
    os::WSASetLastError(os::WSAEPFNOSUPPORT);
    return SOCKET_ERROR;
  }
  const uint16_t original = address->sin_port;
  const uint32_t start = os::GetCurrentProcessId() % port_count;
  for (uint32_t i = 0; i < port_count; ++i) {
    address->sin_port = os::htons(static_cast<uint16_t>(lowest_port + (start + i) % port_count));
    if (os::bind(static_cast<SOCKET>(sock), reinterpret_cast<const sockaddr *>(address), sizeof *address) == 0)
      return 0;
    if (os::WSAGetLastError() != os::WSAEADDRINUSE) break;
  }
  address->sin_port = original;
  return SOCKET_ERROR;
}
