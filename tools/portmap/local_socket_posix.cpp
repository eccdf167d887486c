// The local socket over a POSIX stream socket in the file system.
#include "local_socket.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace portmap::local_socket {

namespace {

bool address_of(const std::string &path, sockaddr_un *address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // An empty path is refused, and one byte of sun_path stays free for the terminating zero that
  // the memset left: where sun_path has 108 bytes, as on Linux, 107 characters are the most that
  // fit.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

// True when a process accepts connections on the socket file.
bool answered(const sockaddr_un &address) {
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // The connection completes once the listener's queue takes it, before any accept; a file left
  // behind by an ended process refuses it.
  bool connected = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

} // namespace

bool supported() { return true; }

SOCKET open(const std::string &path, std::string *error) {
  sockaddr_un address;
  if (!address_of(path, &address)) {
    *error = path + ": not a usable socket path";
    return INVALID_SOCKET;
  }
  struct stat status;
  // lstat does not follow a symbolic link, so a link at path counts as something other than a
  // socket and is kept.
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISSOCK(status.st_mode)) {
      *error = path + " exists and is not a socket; not replacing it";
      return INVALID_SOCKET;
    }
    // bind fails on a name that exists, even one nobody listens on, so an unanswered file has to
    // go first.
    if (answered(address)) {
      *error = "another portmapper answers on " + path;
      return INVALID_SOCKET;
    }
    ::unlink(path.c_str());
  }
  // non-blocking: the loop accepts until none is pending
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *error = path + ": " + std::strerror(errno);
    return INVALID_SOCKET;
  }
  // The reason is read from errno before the socket is closed, since close may change it.
  if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(s, 128) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::close(s);
    return INVALID_SOCKET;
  }
  // every user may register through it, as with rpcbind; the owner of each
  // registration comes from the connection itself
  ::chmod(path.c_str(), 0666);
  return SOCKET(s);
}

SOCKET accept_one(SOCKET listener) {
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is asked
  // for again here. With nothing pending the call fails at once, which ends the caller's loop.
  int s = ::accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return s < 0 ? INVALID_SOCKET : SOCKET(s);
}

std::optional<std::string> peer_owner(SOCKET connection) {
  sockaddr_storage local;
  socklen_t length = sizeof local;
  // The family is checked first, so a TCP connection never gets as far as the credentials and has
  // no owner.
  if (::getsockname(int(connection), reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.ss_family != AF_UNIX)
    return std::nullopt;
  ucred credentials;
  length = sizeof credentials;
  if (::getsockopt(int(connection), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid == 0 ? std::string("superuser") : std::to_string(credentials.uid);
}

void close(SOCKET listener, const std::string &path) {
  ::close(int(listener));
  ::unlink(path.c_str());
}

} // namespace portmap::local_socket
