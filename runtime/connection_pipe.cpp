// The plain socket behind a connection pipe.
#include "runtime/connection_pipe.hpp"

namespace tolvar {
namespace {

int socket_receive(connection_pipe *p, char *buffer, int length) { return os::recv(p->socket, buffer, length, 0); }

int socket_receive_now(connection_pipe *p, char *buffer, int length) {
  return os::recv(p->socket, buffer, length, os::recv_no_wait);
}

int socket_send(connection_pipe *p, const char *buffer, int length) { return os::send(p->socket, buffer, length, 0); }

int socket_send_buffers(connection_pipe *p, os::send_buffer *buffers, int count) {
  DWORD sent = 0;
  if (os::WSASend(p->socket, buffers, DWORD(count), &sent, 0) != 0) return SOCKET_ERROR;
  return int(sent);
}

int socket_wait(connection_pipe *p, bool write, const timeval &limit) {
  os::socket_list one = {1, {p->socket}};
  timeval wait = limit;
  return os::select(0, write ? nullptr : &one, write ? &one : nullptr, nullptr, &wait);
}

int socket_set_nonblocking(connection_pipe *p, bool on) {
  u_long value = on ? 1 : 0;
  return os::ioctlsocket(p->socket, FIONBIO, &value);
}

} // namespace

void set_no_delay(SOCKET socket) {
  constexpr int tcp_no_delay_option = 1; // TCP_NODELAY, the same in Winsock and on POSIX systems
  const int on = 1;
  os::setsockopt(socket, IPPROTO_TCP, tcp_no_delay_option, reinterpret_cast<const char *>(&on), sizeof on);
}

const pipe_ops socket_pipe_ops = {socket_receive,      socket_receive_now, socket_send,
                                  socket_send_buffers, socket_wait,        socket_set_nonblocking};
const pipe_ops *new_pipe_kind = &socket_pipe_ops;

} // namespace tolvar
