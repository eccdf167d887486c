// Socket errors: the one place where system error numbers become Winsock's,
// the thread's last socket error, and the system texts of the errors.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <netdb.h>

#include "platform/posix/backend.hpp"

namespace tolvar::os::posix {
namespace {

thread_local int last_error = 0;

struct errno_row {
  int system;
  int wsa;
};

constexpr errno_row errno_rows[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct text_row {
  int wsa;
  const char *text;
};

// Short system texts, in the system's manner: a sentence ending in CR LF.
constexpr text_row texts[] = {
    {WSAEINTR, "A blocking operation was interrupted.\r\n"},
    {WSAEBADF, "The file handle supplied is not valid.\r\n"},
    {WSAEACCES, "Access to the socket was denied.\r\n"},
    {WSAEFAULT, "An address or buffer argument is not valid or too small.\r\n"},
    {WSAEINVAL, "An invalid argument was supplied.\r\n"},
    {WSAEMFILE, "Too many open sockets.\r\n"},
    {WSAEWOULDBLOCK, "The operation on a non-blocking socket could not complete at once.\r\n"},
    {WSAEINPROGRESS, "A blocking operation is already in progress.\r\n"},
    {WSAEALREADY, "An operation is already in progress on this non-blocking socket.\r\n"},
    {WSAENOTSOCK, "The handle is not a socket.\r\n"},
    {WSAEDESTADDRREQ, "A destination address is required.\r\n"},
    {WSAEMSGSIZE, "The message was larger than the buffer or the protocol limit.\r\n"},
    {WSAEPROTOTYPE, "The protocol does not support this socket type.\r\n"},
    {WSAENOPROTOOPT, "The option is unknown or not supported.\r\n"},
    {WSAEPROTONOSUPPORT, "The protocol is not supported.\r\n"},
    {WSAESOCKTNOSUPPORT, "The socket type is not supported in this address family.\r\n"},
    {WSAEOPNOTSUPP, "The operation is not supported for this type of socket.\r\n"},
    {WSAEPFNOSUPPORT, "The protocol family is not supported.\r\n"},
    {WSAEAFNOSUPPORT, "The address family is not supported by the protocol.\r\n"},
    {WSAEADDRINUSE, "The address is already in use.\r\n"},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context.\r\n"},
    {WSAENETDOWN, "The network is down.\r\n"},
    {WSAENETUNREACH, "The network cannot be reached.\r\n"},
    {WSAENETRESET, "The connection was broken by keep-alive activity.\r\n"},
    {WSAECONNABORTED, "The connection was aborted by this host.\r\n"},
    {WSAECONNRESET, "The connection was reset by the remote host.\r\n"},
    {WSAENOBUFS, "No buffer space is available.\r\n"},
    {WSAEISCONN, "The socket is already connected.\r\n"},
    {WSAENOTCONN, "The socket is not connected.\r\n"},
    {WSAESHUTDOWN, "The socket has been shut down in that direction.\r\n"},
    {WSAETIMEDOUT, "The connection attempt timed out.\r\n"},
    {WSAECONNREFUSED, "The connection was refused by the remote host.\r\n"},
    {10063, "The name is too long.\r\n"},
    {10064, "The remote host is down.\r\n"},
    {WSAEHOSTUNREACH, "The remote host cannot be reached.\r\n"},
    {WSASYSNOTREADY, "The network subsystem is not ready.\r\n"},
    {WSAVERNOTSUPPORTED, "The requested socket service version is not supported.\r\n"},
    {WSANOTINITIALISED, "The socket service has not been started.\r\n"},
    {WSAHOST_NOT_FOUND, "The host is not known.\r\n"},
    {WSATRY_AGAIN, "The host name could not be resolved now; try again later.\r\n"},
    {WSANO_RECOVERY, "A non-recoverable error occurred during a name lookup.\r\n"},
    {WSANO_DATA, "The name is valid but has no data of the requested type.\r\n"},
};

} // namespace

int wsa_from_errno(int e, op what) {
  // A refused datagram (an ICMP port unreachable) surfaces on the next
  // transfer; Winsock calls that a reset.
  if (e == ECONNREFUSED && what == op::transfer) return WSAECONNRESET;
  if (e == EWOULDBLOCK) return WSAEWOULDBLOCK;
  for (const auto &row : errno_rows)
    if (row.system == e) return row.wsa;
  return WSAEINVAL;
}

int wsa_from_h_errno(int e) {
  switch (e) {
  case HOST_NOT_FOUND:
    return WSAHOST_NOT_FOUND;
  case TRY_AGAIN:
    return WSATRY_AGAIN;
  case NO_DATA:
    return WSANO_DATA;
  default:
    return WSANO_RECOVERY;
  }
}

int wsa_from_eai(int e) {
  switch (e) {
  case EAI_NONAME:
  case EAI_FAIL:
    return WSAHOST_NOT_FOUND;
  case EAI_AGAIN:
    return WSATRY_AGAIN;
  case EAI_NODATA:
  case EAI_ADDRFAMILY:
    return WSANO_DATA;
  case EAI_MEMORY:
    return WSAENOBUFS;
  default:
    return WSANO_RECOVERY;
  }
}

int fail_errno(op what) { return fail(wsa_from_errno(errno, what)); }

int fail(int wsa_error) {
  last_error = wsa_error;
  return SOCKET_ERROR;
}

const char *wsa_text(int wsa_error) {
  for (const auto &row : texts)
    if (row.wsa == wsa_error) return row.text;
  return nullptr;
}

// The calling thread's last socket error. Any thread; never fails.
int WSAGetLastError() { return last_error; }

// Sets the calling thread's last socket error. Any thread.
void WSASetLastError(int error) { last_error = error; }

// The system text of a socket error (FORMAT_MESSAGE_FROM_SYSTEM only). With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a char ** that receives
// a block the caller releases with LocalFree. Answers the length of the text
// without its NUL, or 0 for an unknown number, a buffer that is too small or
// other flags.
DWORD FormatMessageA(DWORD flags, const void *, DWORD id, DWORD, LPSTR buffer, DWORD size, va_list *) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) return 0;
  const char *text = wsa_text(static_cast<int>(id));
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char *block = static_cast<char *>(std::malloc(length + 1 > size ? length + 1 : size));
    if (block == nullptr) return 0;
    std::memcpy(block, text, length + 1);
    *reinterpret_cast<char **>(buffer) = block;
    return static_cast<DWORD>(length);
  }
  if (length + 1 > size) return 0;
  std::memcpy(buffer, text, length + 1);
  return static_cast<DWORD>(length);
}

// Releases a block from FormatMessageA; answers null as on success.
void *LocalFree(void *block) {
  std::free(block);
  return nullptr;
}

} // namespace tolvar::os::posix
