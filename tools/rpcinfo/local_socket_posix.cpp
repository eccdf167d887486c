// The local socket over a POSIX stream socket in the file system.
#include "local_socket.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tools::local_socket {

namespace {
constexpr const char *path = "/run/rpcbind.sock";
}

SOCKET connect(std::string *why) {
  // SOCK_CLOEXEC keeps the descriptor from passing into a program started by exec.
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *why = std::string("no local socket: ") + std::strerror(errno);
    return INVALID_SOCKET;
  }
  sockaddr_un address;
  // The zero fill also terminates sun_path, since the copy below takes strlen(path) bytes and
  // leaves the NUL out.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path, std::strlen(path));
  // On failure the reason is formatted before ::close, which could overwrite errno.
  if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    *why = std::string(path) + ": " + std::strerror(errno);
    ::close(s);
    return INVALID_SOCKET;
  }
  return SOCKET(s);
}

void close(SOCKET connection) { ::close(int(connection)); }

} // namespace tools::local_socket
