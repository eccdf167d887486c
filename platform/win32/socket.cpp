// Sockets over WSOCK32 (Winsock 1.1). Nothing is added or translated: a
// failing call answers INVALID_SOCKET or SOCKET_ERROR and leaves its WSA
// number as the calling thread's last socket error. All of these may be
// called from any thread; a blocking call runs the thread's blocking hook
// while it waits (see hooks.cpp).
#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

// Starts the socket service; answers 0 or a WSA number. The granted
// version is in data->wVersion.
int WSAStartup(WORD version, WSADATA *data) { return ::WSAStartup(version, data); }
// Balances one successful WSAStartup; 0 or SOCKET_ERROR.
int WSACleanup() { return ::WSACleanup(); }

SOCKET socket(int family, int type, int protocol) { return ::socket(family, type, protocol); }
int bind(SOCKET s, const sockaddr *address, int length) { return ::bind(s, address, length); }
int listen(SOCKET s, int backlog) { return ::listen(s, backlog); }
SOCKET accept(SOCKET s, sockaddr *address, int *length) { return ::accept(s, address, length); }
int connect(SOCKET s, const sockaddr *address, int length) { return ::connect(s, address, length); }
int getsockname(SOCKET s, sockaddr *address, int *length) { return ::getsockname(s, address, length); }
int getpeername(SOCKET s, sockaddr *address, int *length) { return ::getpeername(s, address, length); }
int send(SOCKET s, const char *buffer, int length, int flags) { return ::send(s, buffer, length, flags); }
int recv(SOCKET s, char *buffer, int length, int flags) {
  if (flags & recv_no_wait) {
    // Winsock 1.1 has no such flag: a blocking socket reads only what has
    // arrived (a closed peer's end included, which select reports)
    u_long waiting = 0;
    if (::ioctlsocket(s, FIONREAD, &waiting) != 0) return SOCKET_ERROR;
    if (waiting == 0) {
      timeval now = {0, 0};
      fd_set one;
      FD_ZERO(&one);
      FD_SET(s, &one);
      if (::select(0, &one, nullptr, nullptr, &now) != 1) {
        ::WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
      }
    }
    flags &= ~recv_no_wait;
  }
  return ::recv(s, buffer, length, flags);
}

namespace {

// Winsock 2's gathered send, found at run time: the library links the
// Winsock 1.1 of WSOCK32, whose sockets ws2_32 serves as well.
using wsa_send_call = int(WINAPI *)(SOCKET, send_buffer *, DWORD, DWORD *, DWORD, void *, void *);

wsa_send_call find_wsa_send() {
  HMODULE module = ::GetModuleHandleA("ws2_32.dll");
  if (!module) module = ::LoadLibraryA("ws2_32.dll");
  FARPROC found = module ? ::GetProcAddress(module, "WSASend") : nullptr;
  return reinterpret_cast<wsa_send_call>(reinterpret_cast<void (*)()>(found));
}

} // namespace

int WSASend(SOCKET s, send_buffer *buffers, DWORD count, DWORD *sent, DWORD flags) {
  static const wsa_send_call gathered = find_wsa_send();
  if (gathered) return gathered(s, buffers, count, sent, flags, nullptr, nullptr);
  // each buffer in turn, stopping where the socket took less
  DWORD total = 0;
  for (DWORD i = 0; i < count; ++i) {
    int n = ::send(s, buffers[i].buf, int(buffers[i].len), int(flags));
    if (n == SOCKET_ERROR) {
      if (total == 0) return SOCKET_ERROR;
      break;
    }
    total += DWORD(n);
    if (DWORD(n) < buffers[i].len) break;
  }
  *sent = total;
  return 0;
}

int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length) {
  return ::sendto(s, buffer, length, flags, to, to_length);
}

int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *from_length) {
  return ::recvfrom(s, buffer, length, flags, from, from_length);
}

// Winsock 1.1 has no batch calls: a plain loop. The first receive waits as
// the socket does; the next ones only while FIONREAD says a datagram waits.
int recv_datagrams(SOCKET s, datagram *batch, int count) {
  if (count <= 0 || batch == nullptr) {
    ::WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int received = 0;
  while (received < count) {
    if (received > 0) {
      u_long waiting = 0;
      if (::ioctlsocket(s, FIONREAD, &waiting) != 0 || waiting == 0) break;
    }
    datagram &d = batch[received];
    int length = sizeof d.peer;
    int n = ::recvfrom(s, d.buffer, d.size, 0, reinterpret_cast<sockaddr *>(&d.peer), &length);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE)
      n = -1;
    else if (n == SOCKET_ERROR)
      return received > 0 ? received : SOCKET_ERROR;
    d.length = n;
    ++received;
  }
  return received;
}

int send_datagrams(SOCKET s, const datagram *batch, int count) {
  if (count <= 0 || batch == nullptr) {
    ::WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int sent = 0;
  for (; sent < count; ++sent) {
    const datagram &d = batch[sent];
    if (::sendto(s, d.buffer, d.length, 0, reinterpret_cast<const sockaddr *>(&d.peer), sizeof d.peer) == SOCKET_ERROR)
      return sent > 0 ? sent : SOCKET_ERROR;
  }
  return sent;
}

int setsockopt(SOCKET s, int level, int name, const char *value, int length) {
  return ::setsockopt(s, level, name, value, length);
}

int getsockopt(SOCKET s, int level, int name, char *value, int *length) {
  return ::getsockopt(s, level, name, value, length);
}

int ioctlsocket(SOCKET s, long command, u_long *argument) { return ::ioctlsocket(s, command, argument); }
int shutdown(SOCKET s, int how) { return ::shutdown(s, how); }
int closesocket(SOCKET s) { return ::closesocket(s); }

// Host and protocol lookups answer the thread's own entry (Winsock keeps one
// per thread), valid until that thread's next lookup; null on failure.
int gethostname(char *name, int length) { return ::gethostname(name, length); }
hostent *gethostbyname(const char *name) { return ::gethostbyname(name); }
protoent *getprotobyname(const char *name) { return ::getprotobyname(name); }

// Posts `message` to `window` for the events in the mask (0 stops it) and
// makes the socket non-blocking; re-arms the way Winsock does.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  return ::WSAAsyncSelect(s, window, message, events);
}

} // namespace tolvar::os::win32
