// The bytes of one connected stream socket: receive, send and wait, blocking
// or not. The TCP transports of client and server move their bytes only
// through a pipe, so another kind of connection (a test double that cuts
// every read and send to one byte; an encrypted one) is a new set of
// operations behind this interface, never a change to a transport.
//
// Results are Winsock's: a count of bytes, 0 when the peer closed (receive),
// or SOCKET_ERROR with the thread's socket error set (WSAEWOULDBLOCK when a
// non-blocking socket has nothing to give or take). One thread at a time
// uses a pipe.
#pragma once

#include "platform/os.hpp"

namespace tolvar {

struct connection_pipe;

struct pipe_ops {
  int (*receive)(connection_pipe *pipe, char *buffer, int length);
  // What has arrived, never waiting, even on a blocking socket:
  // SOCKET_ERROR with WSAEWOULDBLOCK when nothing has.
  int (*receive_now)(connection_pipe *pipe, char *buffer, int length);
  int (*send)(connection_pipe *pipe, const char *buffer, int length);
  // Sends the buffers (at most 16) in order as if one, in one call where the
  // platform can: the count sent.
  int (*send_buffers)(connection_pipe *pipe, os::send_buffer *buffers, int count);
  // Until the connection can be read (or written, with write set) or limit
  // passes: >0 ready, 0 expired, SOCKET_ERROR.
  int (*wait)(connection_pipe *pipe, bool write, const timeval &limit);
  // Switches the socket between blocking and non-blocking calls: 0 or
  // SOCKET_ERROR.
  int (*set_nonblocking)(connection_pipe *pipe, bool on);
};

struct connection_pipe {
  const pipe_ops *ops;
  SOCKET socket;
};

// The plain socket.
extern const pipe_ops socket_pipe_ops;
// The kind that pipes opened from now on get: the plain socket unless a
// test puts another in place (while no connection is being made).
extern const pipe_ops *new_pipe_kind;

// A pipe over a connected socket, of the current kind.
inline connection_pipe open_pipe(SOCKET socket) { return connection_pipe{new_pipe_kind, socket}; }

// Sends small segments at once (TCP_NODELAY): each call or reply leaves as
// one flushed record and its answer is awaited, so holding back a short
// last segment for the peer's delayed acknowledgement only stalls it. A
// failure leaves the socket as it was.
void set_no_delay(SOCKET socket);

inline int pipe_receive(connection_pipe *p, char *buffer, int length) { return p->ops->receive(p, buffer, length); }
inline int pipe_receive_now(connection_pipe *p, char *buffer, int length) {
  return p->ops->receive_now(p, buffer, length);
}
inline int pipe_send(connection_pipe *p, const char *buffer, int length) { return p->ops->send(p, buffer, length); }
inline int pipe_send_buffers(connection_pipe *p, os::send_buffer *buffers, int count) {
  return p->ops->send_buffers(p, buffers, count);
}
inline int pipe_wait(connection_pipe *p, bool write, const timeval &limit) { return p->ops->wait(p, write, limit); }
inline int pipe_set_nonblocking(connection_pipe *p, bool on) { return p->ops->set_nonblocking(p, on); }

// Calls write(bytes, length) for what of the buffers lies past their first
// `sent` bytes, in order; stops at the first that answers false. True when
// every call did.
template <typename Write> bool send_rest(const os::send_buffer *buffers, int count, uint64_t sent, Write write) {
  for (int i = 0; i < count; ++i) {
    uint64_t length = buffers[i].len;
    if (sent >= length) {
      sent -= length;
      continue;
    }
    if (!write(buffers[i].buf + sent, static_cast<int32_t>(length - sent))) return false;
    sent = 0;
  }
  return true;
}

// The bytes in the buffers.
inline uint64_t buffers_length(const os::send_buffer *buffers, int count) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += buffers[i].len;
  return total;
}

} // namespace tolvar
