// The socket service over POSIX sockets: start and stop, sockets as 32-bit
// handles (the descriptor number), and the calls, with Winsock's blocking
// model. Every descriptor is non-blocking underneath; a socket that is
// blocking in the Winsock sense tries the call and, when it would block,
// waits in the one wait routine (hooks.cpp), which runs the blocking hook and
// can be cancelled.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/backend.hpp"

namespace tolvar::os::posix {
namespace {

std::atomic<int> start_count{0};

// Flags by descriptor: pages made on first need and kept for the life of the
// process, so a lookup takes no lock.
constexpr size_t page_size = 4096;
constexpr size_t page_count = 1024;
std::atomic<std::atomic<uint8_t> *> pages[page_count];

std::atomic<uint8_t> *slot(SOCKET s) {
  const size_t page = s / page_size;
  if (page >= page_count) return nullptr;
  std::atomic<uint8_t> *p = pages[page].load(std::memory_order_acquire);
  if (p == nullptr) {
    auto *fresh = new std::atomic<uint8_t>[page_size]();
    if (pages[page].compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) {
      p = fresh;
    } else {
      delete[] fresh;
    }
  }
  return &p[s % page_size];
}

int fd(SOCKET s) { return static_cast<int>(s); }

// Learns the mode of a descriptor the backend did not make and takes it
// over (non-blocking underneath).
uint8_t adopt(SOCKET s, std::atomic<uint8_t> &flags) {
  const int mode = ::fcntl(fd(s), F_GETFL);
  if (mode < 0) return 0;
  uint8_t f = sf_known;
  if (mode & O_NONBLOCK)
    f |= sf_nonblocking;
  else
    ::fcntl(fd(s), F_SETFL, mode | O_NONBLOCK);
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd(s), SOL_SOCKET, SO_TYPE, &value, &length) == 0 && value == SOCK_DGRAM) f |= sf_datagram;
  length = sizeof value;
  if (::getsockopt(fd(s), SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value) f |= sf_listening;
  flags.store(f, std::memory_order_relaxed);
  return f;
}

// The flags of a socket argument, with the checks every call makes first.
// Answers 0 (and sets the error) when the call must fail.
uint8_t checked(SOCKET s) {
  if (!started()) return 0;
  const uint8_t f = socket_flags(s);
  if (f == 0) fail(WSAENOTSOCK);
  return f;
}

bool blocking(uint8_t f) { return !(f & sf_nonblocking); }

socklen_t *in_length(int *length, socklen_t &holder) {
  if (length == nullptr) return nullptr;
  holder = static_cast<socklen_t>(std::max(*length, 0));
  return &holder;
}

// Sends from `buffer`, to `to` when given. A blocking stream socket sends
// everything before it returns, as Winsock does.
int send_common(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (length < 0) return fail(WSAEINVAL);
  const int sys_flags = flags | MSG_NOSIGNAL | MSG_DONTWAIT;
  const socklen_t to_size = to ? static_cast<socklen_t>(to_length) : 0;
  int sent = 0;
  for (;;) {
    const ssize_t n = ::sendto(fd(s), buffer + sent, static_cast<size_t>(length - sent), sys_flags, to, to_size);
    if (n >= 0) {
      sent += static_cast<int>(n);
      if (sent == length || (f & sf_datagram) || !blocking(f)) return sent;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && blocking(f)) {
      if (wait_socket(s, POLLOUT) < 0) return sent > 0 ? sent : SOCKET_ERROR;
      continue;
    }
    if (sent > 0) return sent;
    const int error = errno;
    if (error == EAGAIN && (f & sf_async)) async_rearm(s, FD_WRITE);
    return fail(wsa_from_errno(error, op::transfer));
  }
}

// Sends the buffers as one stream of bytes: one sendmsg for all of them, and
// on a blocking socket more for what is left until everything has gone.
int send_gathered(SOCKET s, send_buffer *buffers, DWORD count, DWORD *sent) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  constexpr DWORD most = 16;
  if (count > most || sent == nullptr || (count > 0 && buffers == nullptr)) return fail(WSAEINVAL);
  iovec pieces[most];
  for (DWORD i = 0; i < count; ++i) pieces[i] = iovec{buffers[i].buf, buffers[i].len};
  iovec *next = pieces;
  size_t left = count;
  *sent = 0;
  for (;;) {
    while (left > 0 && next->iov_len == 0) ++next, --left;
    if (left == 0) return 0;
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = left;
    const ssize_t n = ::sendmsg(fd(s), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *sent += static_cast<DWORD>(n);
      for (size_t taken = static_cast<size_t>(n); taken > 0;) {
        const size_t part = std::min(taken, next->iov_len);
        next->iov_base = static_cast<char *>(next->iov_base) + part;
        next->iov_len -= part;
        taken -= part;
        if (next->iov_len == 0) ++next, --left;
      }
      if (!blocking(f)) return 0;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && blocking(f)) {
      if (wait_socket(s, POLLOUT) < 0) return *sent > 0 ? 0 : SOCKET_ERROR;
      continue;
    }
    if (*sent > 0) return 0;
    const int error = errno;
    if (error == EAGAIN && (f & sf_async)) async_rearm(s, FD_WRITE);
    return fail(wsa_from_errno(error, op::transfer));
  }
}

// Receives into `buffer`. A datagram longer than the buffer is cut to fit and
// the call fails with WSAEMSGSIZE, as on Winsock.
int recv_common(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *from_length, bool may_wait = true) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (length < 0) return fail(WSAEINVAL);
  if (from != nullptr && (from_length == nullptr || *from_length < static_cast<int>(sizeof(sockaddr_in))))
    return fail(WSAEFAULT);
  const bool datagram = f & sf_datagram;
  const int sys_flags = flags | MSG_DONTWAIT | (datagram ? MSG_TRUNC : 0);
  for (;;) {
    socklen_t holder = 0;
    const ssize_t n = ::recvfrom(fd(s), buffer, static_cast<size_t>(length), sys_flags, from,
                                 from ? in_length(from_length, holder) : nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && blocking(f) && may_wait) {
      if (wait_socket(s, POLLIN) < 0) return SOCKET_ERROR;
      continue;
    }
    const int error = errno;
    if (f & sf_async) async_rearm(s, FD_READ);
    if (n < 0) return fail(wsa_from_errno(error, op::transfer));
    if (from) *from_length = static_cast<int>(holder);
    if (n > length) return fail(WSAEMSGSIZE);
    return static_cast<int>(n);
  }
}

struct host_entry {
  hostent entry{};
  std::vector<char> buffer = std::vector<char>(1024);
};

struct protocol_entry {
  protoent entry{};
  std::vector<char> buffer = std::vector<char>(1024);
};

constexpr size_t lookup_buffer_limit = 1 << 20;

// Winsock limits sockets only by memory; a process here gets as many
// descriptors as its hard limit allows.
void raise_descriptor_limit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

} // namespace

bool started() {
  if (start_count.load(std::memory_order_acquire) > 0) return true;
  fail(WSANOTINITIALISED);
  return false;
}

uint8_t socket_flags(SOCKET s) {
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT32_MAX)) return 0;
  std::atomic<uint8_t> *flags = slot(s);
  if (flags == nullptr) return 0;
  const uint8_t f = flags->load(std::memory_order_relaxed);
  return f ? f : adopt(s, *flags);
}

void set_socket_flags(SOCKET s, uint8_t set, uint8_t clear) {
  if (std::atomic<uint8_t> *flags = slot(s)) {
    uint8_t f = flags->load(std::memory_order_relaxed);
    while (!flags->compare_exchange_weak(f, static_cast<uint8_t>((f & ~clear) | set), std::memory_order_relaxed)) {
    }
  }
}

// Starts the socket service for the caller; each success needs a
// WSACleanup. Grants 1.1 for any request of 1.1 or above, 1.0 for 1.0.
// Answers 0, or the error itself (WSAVERNOTSUPPORTED, WSAEFAULT). Any thread.
int WSAStartup(WORD version, WSADATA *data) {
  if (data == nullptr) return WSAEFAULT;
  const int major = version & 0xFF;
  const int minor = version >> 8;
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = 0x0101;
  std::strcpy(data->szDescription, "Tolvar POSIX sockets");
  if (major == 0) return WSAVERNOTSUPPORTED;
  data->wVersion = (major > 1 || minor >= 1) ? 0x0101 : 0x0001;
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 65467;
  static std::once_flag raised;
  std::call_once(raised, raise_descriptor_limit);
  start_count.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

// Balances one WSAStartup; the last one also ends every asynchronous
// selection. Answers 0, or SOCKET_ERROR with 10093 when nothing is started.
int WSACleanup() {
  int count = start_count.load(std::memory_order_acquire);
  do {
    if (count <= 0) return fail(WSANOTINITIALISED);
  } while (!start_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  if (count == 1) async_forget_all();
  return 0;
}

// A new socket, blocking, owned by the caller until closesocket.
SOCKET socket(int family, int type, int protocol) {
  if (!started()) return INVALID_SOCKET;
  const int s = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (s < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  std::atomic<uint8_t> *flags = slot(static_cast<SOCKET>(s));
  if (flags == nullptr) {
    ::close(s);
    fail(WSAEMFILE);
    return INVALID_SOCKET;
  }
  flags->store(sf_known | (type == SOCK_DGRAM ? sf_datagram : 0), std::memory_order_relaxed);
  return static_cast<SOCKET>(s);
}

// Binds the socket to the address. SOCKET_ERROR with the socket error (e.g.
// WSAEADDRINUSE) on failure. Any thread.
int bind(SOCKET s, const sockaddr *address, int length) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (::bind(fd(s), address, static_cast<socklen_t>(length)) < 0) return fail_errno();
  return 0;
}

// Makes a bound stream socket listen; later accepts inherit its mode.
// SOCKET_ERROR with the socket error on failure.
int listen(SOCKET s, int backlog) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (::listen(fd(s), backlog) < 0) return fail_errno();
  set_socket_flags(s, sf_listening, 0);
  return 0;
}

// Accepts a connection; the new socket has the listening socket's mode and
// asynchronous selection.
SOCKET accept(SOCKET s, sockaddr *address, int *length) {
  const uint8_t f = checked(s);
  if (f == 0) return INVALID_SOCKET;
  for (;;) {
    socklen_t holder = 0;
    const int c = ::accept4(fd(s), address, in_length(length, holder), SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0 && errno == EINTR) continue;
    if (c < 0 && errno == EAGAIN && blocking(f)) {
      if (wait_socket(s, POLLIN) < 0) return INVALID_SOCKET;
      continue;
    }
    const int error = errno;
    if (f & sf_async) async_rearm(s, FD_ACCEPT);
    if (c < 0) {
      fail(wsa_from_errno(error));
      return INVALID_SOCKET;
    }
    const SOCKET accepted = static_cast<SOCKET>(c);
    std::atomic<uint8_t> *flags = slot(accepted);
    if (flags == nullptr) {
      ::close(c);
      fail(WSAEMFILE);
      return INVALID_SOCKET;
    }
    flags->store(sf_known | (f & sf_nonblocking), std::memory_order_relaxed);
    if (length) *length = static_cast<int>(holder);
    if (f & sf_async) async_inherit(s, accepted);
    return accepted;
  }
}

// Connects. A blocking socket waits for the outcome; a non-blocking one
// answers WSAEWOULDBLOCK and reports FD_CONNECT when selected for it.
int connect(SOCKET s, const sockaddr *address, int length) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (::connect(fd(s), address, static_cast<socklen_t>(length)) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return fail_errno(op::connect);
  if (!blocking(f)) {
    set_socket_flags(s, sf_connecting, 0);
    if (f & sf_async) async_connect_started(s);
    return fail(WSAEWOULDBLOCK);
  }
  if (wait_socket(s, POLLOUT) < 0) return SOCKET_ERROR;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &size) < 0) return fail_errno();
  if (error != 0) return fail(wsa_from_errno(error, op::connect));
  return 0;
}

// The local (getsockname) or remote (getpeername) address of the socket;
// *length is in and out. WSAEFAULT for a null length; SOCKET_ERROR with the
// socket error otherwise.
int getsockname(SOCKET s, sockaddr *address, int *length) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (length == nullptr) return fail(WSAEFAULT);
  socklen_t holder = 0;
  if (::getsockname(fd(s), address, in_length(length, holder)) < 0) return fail_errno();
  *length = static_cast<int>(holder);
  return 0;
}

int getpeername(SOCKET s, sockaddr *address, int *length) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (length == nullptr) return fail(WSAEFAULT);
  socklen_t holder = 0;
  if (::getpeername(fd(s), address, in_length(length, holder)) < 0) return fail_errno();
  *length = static_cast<int>(holder);
  return 0;
}

// The transfer calls: on a blocking socket they wait, cancellably and with
// the thread's blocking hook, through wait_socket. Answer the count moved
// or SOCKET_ERROR with the socket error. The caller owns the buffers.
int send(SOCKET s, const char *buffer, int length, int flags) {
  return send_common(s, buffer, length, flags, nullptr, 0);
}

int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length) {
  return send_common(s, buffer, length, flags, to, to_length);
}

int WSASend(SOCKET s, send_buffer *buffers, DWORD count, DWORD *sent, DWORD) {
  return send_gathered(s, buffers, count, sent);
}

int recv(SOCKET s, char *buffer, int length, int flags) {
  if (flags & recv_no_wait) return recv_common(s, buffer, length, flags & ~recv_no_wait, nullptr, nullptr, false);
  return recv_common(s, buffer, length, flags, nullptr, nullptr);
}

int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *from_length) {
  return recv_common(s, buffer, length, flags, from, from_length);
}

namespace {

// The longest batch handed to the system in one call; a longer one is taken
// in turns.
constexpr int batch_step = 64;

struct batch_headers {
  mmsghdr messages[batch_step];
  iovec pieces[batch_step];
};

void describe(batch_headers &h, const datagram *batch, int count, bool receiving) {
  for (int i = 0; i < count; ++i) {
    h.pieces[i] = {batch[i].buffer, size_t(receiving ? batch[i].size : batch[i].length)};
    msghdr &m = h.messages[i].msg_hdr;
    m = {};
    m.msg_name = const_cast<sockaddr_in *>(&batch[i].peer);
    m.msg_namelen = sizeof(sockaddr_in);
    m.msg_iov = &h.pieces[i];
    m.msg_iovlen = 1;
  }
}

} // namespace

// recvmmsg: one system call for every datagram that waits (up to one step);
// a blocking socket waits for the first as recvfrom does.
int recv_datagrams(SOCKET s, datagram *batch, int count) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (count <= 0 || batch == nullptr) return fail(WSAEINVAL);
  if (count > batch_step) count = batch_step;
  batch_headers h;
  describe(h, batch, count, true);
  for (;;) {
    const int n = ::recvmmsg(fd(s), h.messages, unsigned(count), MSG_DONTWAIT, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && blocking(f)) {
      if (wait_socket(s, POLLIN) < 0) return SOCKET_ERROR;
      continue;
    }
    const int error = errno;
    if (f & sf_async) async_rearm(s, FD_READ);
    if (n < 0) return fail(wsa_from_errno(error, op::transfer));
    for (int i = 0; i < n; ++i)
      batch[i].length = h.messages[i].msg_hdr.msg_flags & MSG_TRUNC ? -1 : int(h.messages[i].msg_len);
    return n;
  }
}

// sendmmsg: the batch in steps of batch_step, each one system call unless
// the socket's buffer is full.
int send_datagrams(SOCKET s, const datagram *batch, int count) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (count <= 0 || batch == nullptr) return fail(WSAEINVAL);
  int sent = 0;
  batch_headers h;
  while (sent < count) {
    const int step = count - sent < batch_step ? count - sent : batch_step;
    describe(h, batch + sent, step, false);
    const int n = ::sendmmsg(fd(s), h.messages, unsigned(step), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && blocking(f)) {
      if (wait_socket(s, POLLOUT) < 0) break;
      continue;
    }
    if (sent > 0) break;
    const int error = errno;
    if (error == EAGAIN && (f & sf_async)) async_rearm(s, FD_WRITE);
    return fail(wsa_from_errno(error, op::transfer));
  }
  return sent;
}

// Levels and option names are the system's; passed through.
int setsockopt(SOCKET s, int level, int name, const char *value, int length) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (::setsockopt(fd(s), level, name, value, static_cast<socklen_t>(length)) < 0) return fail_errno();
  return 0;
}

// Passed through, except that a pending socket error (SO_ERROR) reads as
// Winsock's number.
int getsockopt(SOCKET s, int level, int name, char *value, int *length) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (length == nullptr) return fail(WSAEFAULT);
  socklen_t holder = 0;
  if (::getsockopt(fd(s), level, name, value, in_length(length, holder)) < 0) return fail_errno();
  *length = static_cast<int>(holder);
  if (level == SOL_SOCKET && name == SO_ERROR && holder >= sizeof(int)) {
    int error = 0;
    std::memcpy(&error, value, sizeof error);
    if (error != 0) error = wsa_from_errno(error, op::connect);
    std::memcpy(value, &error, sizeof error);
  }
  return 0;
}

// FIONBIO (nonzero: non-blocking) and FIONREAD. A socket under
// WSAAsyncSelect cannot be made blocking again (WSAEINVAL).
int ioctlsocket(SOCKET s, long command, u_long *argument) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (argument == nullptr) return fail(WSAEFAULT);
  if (command == static_cast<long>(FIONBIO)) {
    if (*argument == 0 && (f & sf_async)) return fail(WSAEINVAL);
    if (*argument)
      set_socket_flags(s, sf_nonblocking, 0);
    else
      set_socket_flags(s, 0, sf_nonblocking);
    return 0;
  }
  if (command == static_cast<long>(FIONREAD)) {
    int pending = 0;
    if (::ioctl(fd(s), FIONREAD, &pending) < 0) return fail_errno();
    *argument = static_cast<u_long>(pending);
    return 0;
  }
  return fail(WSAEINVAL);
}

// Ends sending, receiving or both (`how` as the system numbers it, which
// Winsock shares). SOCKET_ERROR with the socket error on failure.
int shutdown(SOCKET s, int how) {
  if (checked(s) == 0) return SOCKET_ERROR;
  if (::shutdown(fd(s), how) < 0) return fail_errno();
  return 0;
}

// Closes the socket and ends its asynchronous selection.
int closesocket(SOCKET s) {
  const uint8_t f = checked(s);
  if (f == 0) return SOCKET_ERROR;
  if (f & sf_async) async_forget(s);
  if (std::atomic<uint8_t> *flags = slot(s)) flags->store(0, std::memory_order_relaxed);
  if (::close(fd(s)) < 0 && errno == EBADF) return fail(WSAENOTSOCK);
  return 0;
}

// This machine's name; WSAEFAULT when it does not fit.
int gethostname(char *name, int length) {
  if (!started()) return SOCKET_ERROR;
  if (name == nullptr || length <= 0) return fail(WSAEFAULT);
  if (::gethostname(name, static_cast<size_t>(length)) < 0) return fail(WSAEFAULT);
  if (std::memchr(name, '\0', static_cast<size_t>(length)) == nullptr) return fail(WSAEFAULT);
  return 0;
}

// Looks a host up (IPv4). The entry belongs to the calling thread and stays
// valid until its next lookup. Null with 11001 ... 11004 on failure.
hostent *gethostbyname(const char *name) {
  if (!started()) return nullptr;
  if (name == nullptr) {
    fail(WSAEFAULT);
    return nullptr;
  }
  thread_local host_entry host;
  for (;;) {
    hostent *result = nullptr;
    int h_error = 0;
    const int rc = ::gethostbyname_r(name, &host.entry, host.buffer.data(), host.buffer.size(), &result, &h_error);
    if (rc == ERANGE && host.buffer.size() < lookup_buffer_limit) {
      host.buffer.resize(host.buffer.size() * 2);
      continue;
    }
    if (result != nullptr) return result;
    fail(rc == 0 || rc == ENOENT ? wsa_from_h_errno(h_error) : wsa_from_errno(rc));
    if (rc == 0 && h_error == 0) fail(WSAHOST_NOT_FOUND);
    return nullptr;
  }
}

// Looks a protocol up by name; the entry belongs to the calling thread. Null
// with WSANO_DATA for an unknown name.
protoent *getprotobyname(const char *name) {
  if (!started()) return nullptr;
  if (name == nullptr) {
    fail(WSAEFAULT);
    return nullptr;
  }
  thread_local protocol_entry protocol;
  for (;;) {
    protoent *result = nullptr;
    const int rc = ::getprotobyname_r(name, &protocol.entry, protocol.buffer.data(), protocol.buffer.size(), &result);
    if (rc == ERANGE && protocol.buffer.size() < lookup_buffer_limit) {
      protocol.buffer.resize(protocol.buffer.size() * 2);
      continue;
    }
    if (result != nullptr) return result;
    fail(WSANO_DATA);
    return nullptr;
  }
}

} // namespace tolvar::os::posix
