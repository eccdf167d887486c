// The TCP server transport. A listening transport accepts connections; a
// connection transport serves the record-marked calls of one connected
// socket and answers each with one record.
#include "server/tcp.hpp"

#include <atomic>
#include <cstring>

#include "tolvar/control.h"
#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/connection_pipe.hpp"
#include "runtime/report.hpp"
#include "runtime/socket_error.hpp"
#include "server/buffered_connection.hpp"
#include "server/transport.hpp"
#include "server/xprt_table.hpp"
#include "xdr/stream_kinds.hpp"

namespace os = tolvar::os;

namespace tolvar::server {

timeval tcp_read_wait = {10, 0};

namespace {

struct tcp_listen_data {
  uint32_t send_size;
  uint32_t recv_size;
};

struct tcp_conn_data {
  xprt_state status; // XPRT_DEAD once a read or write failed
  uint32_t xid;      // of the call last received
  xdr_stream stream;
  char verf_body[MAX_AUTH_BYTES];
  connection_pipe pipe;          // the connection's bytes
  buffered_connection *buffered; // null: reads and writes wait on the socket
};

// The wait of the write routines when the socket takes no more data, and of
// readtcp_custom: 35 seconds until readtcp_custom first runs, 1 afterwards.
std::atomic<int32_t> tcp_io_seconds{35};

tcp_conn_data *conn_of(xprt_handle *xprt) { return static_cast<tcp_conn_data *>(xprt->xp_private); }

int32_t tcp_read(void *handle, char *buffer, int32_t length, const timeval &limit, int attempts) {
  auto *xprt = static_cast<xprt_handle *>(handle);
  if (!xprt || !xprt->xp_private) return -1;
  connection_pipe *pipe = &conn_of(xprt)->pipe;
  // Bytes that have arrived are read at once; the wait, with its time-out,
  // is only for a read that would block.
  int now = pipe_receive_now(pipe, buffer, length);
  if (now > 0) return now;
  if (now == 0 || os::WSAGetLastError() != os::WSAEWOULDBLOCK) {
    conn_of(xprt)->status = XPRT_DEAD;
    return -1;
  }
  for (int expired = 0;;) {
    int ready = pipe_wait(pipe, false, limit);
    if (ready == SOCKET_ERROR) {
      set_program_errno(os::WSAGetLastError());
      break;
    }
    if (ready == 0) {
      set_program_errno(os::WSAEINTR);
      if (++expired == attempts) break;
      continue;
    }
    int got = pipe_receive(pipe, buffer, length);
    if (got > 0) return got;
    break;
  }
  conn_of(xprt)->status = XPRT_DEAD;
  return -1;
}

int32_t tcp_conn_read(void *handle, char *buffer, int32_t length) {
  return tcp_read(handle, buffer, length, tcp_read_wait, tcp_read_attempts);
}

int32_t tcp_conn_write(void *handle, char *buffer, int32_t length) {
  auto *xprt = static_cast<xprt_handle *>(handle);
  if (!xprt || !xprt->xp_private) return -1;
  connection_pipe *pipe = &conn_of(xprt)->pipe;
  for (int32_t done = 0; done < length;) {
    int sent = pipe_send(pipe, buffer + done, length - done);
    if (sent > 0) {
      done += sent;
      continue;
    }
    if (sent == 0 || os::WSAGetLastError() != os::WSAEWOULDBLOCK) return conn_of(xprt)->status = XPRT_DEAD, -1;
    // A socket hooked to the window is non-blocking: wait until it drains,
    // then finish the record in blocking mode.
    int ready = pipe_wait(pipe, true, timeval{tcp_io_seconds.load(), 0});
    if (ready > 0) {
      pipe_set_nonblocking(pipe, false);
      continue;
    }
    if (ready == 0) os::WSASetLastError(os::WSAENETDOWN);
    conn_of(xprt)->status = XPRT_DEAD;
    return -1;
  }
  return length;
}

// Several buffers in one send where the socket takes them at once; what is
// left goes as tcp_conn_write sends, with its waits.
int32_t tcp_conn_gather(void *handle, os::send_buffer *buffers, int count) {
  auto *xprt = static_cast<xprt_handle *>(handle);
  if (!xprt || !xprt->xp_private) return -1;
  uint64_t total = buffers_length(buffers, count);
  int sent = pipe_send_buffers(&conn_of(xprt)->pipe, buffers, count);
  if (sent == SOCKET_ERROR) {
    if (os::WSAGetLastError() != os::WSAEWOULDBLOCK) return conn_of(xprt)->status = XPRT_DEAD, -1;
    sent = 0;
  }
  bool all = send_rest(buffers, count, uint64_t(sent), [&](const char *bytes, int32_t length) {
    return tcp_conn_write(handle, const_cast<char *>(bytes), length) == length;
  });
  return all ? int32_t(total) : -1;
}

// The routines of a buffered connection's record stream.
int32_t tcp_buffered_read(void *handle, char *buffer, int32_t length) {
  return buffered_take(conn_of(static_cast<xprt_handle *>(handle))->buffered, buffer, length);
}

int32_t tcp_buffered_write(void *handle, char *buffer, int32_t length) {
  tcp_conn_data *data = conn_of(static_cast<xprt_handle *>(handle));
  if (buffered_write(data->buffered, buffer, length)) return length;
  data->status = XPRT_DEAD;
  return -1;
}

int32_t tcp_buffered_gather(void *handle, os::send_buffer *buffers, int count) {
  tcp_conn_data *data = conn_of(static_cast<xprt_handle *>(handle));
  if (send_rest(buffers, count, 0,
                [&](const char *bytes, int32_t length) { return buffered_write(data->buffered, bytes, length); }))
    return int32_t(buffers_length(buffers, count));
  data->status = XPRT_DEAD;
  return -1;
}

// ---- connection transports ----

// A buffered connection decodes a call only from a complete record; with
// none buffered it reads what has arrived, without waiting.
bool buffered_call_ready(tcp_conn_data *data) {
  if (!xdrrec_eof(&data->stream) || buffered_has_record(data->buffered)) return true;
  if (!buffered_fill(data->buffered)) {
    data->status = XPRT_DEAD;
    return false;
  }
  return buffered_has_record(data->buffered);
}

int32_t tcp_conn_recv(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !xprt->xp_private) return 0;
  tcp_conn_data *data = conn_of(xprt);
  if (data->buffered && !buffered_call_ready(data)) return 0;
  data->stream.op = XDR_OP_DECODE;
  xdrrec_skiprecord(&data->stream);
  return transport_decode_call(&data->stream, message, &data->xid);
}

// A connection whose read failed while the rest of the record was skipped
// is dead at once, rather than at its next readiness; so is one whose peer
// broke the framing.
xprt_state tcp_conn_stat(xprt_handle *xprt) {
  if (!xprt || !xprt->xp_private || conn_of(xprt)->status == XPRT_DEAD) return XPRT_DEAD;
  if (tolvar::xdr::record_broken(&conn_of(xprt)->stream)) return XPRT_DEAD;
  if (buffered_connection *buffered = conn_of(xprt)->buffered) {
    if (!xdrrec_eof(&conn_of(xprt)->stream) || buffered_has_record(buffered)) return XPRT_MORE_REQUESTS;
    return buffered_peer_closed(buffered) ? XPRT_DEAD : XPRT_IDLE;
  }
  if (!xdrrec_eof(&conn_of(xprt)->stream)) return XPRT_MORE_REQUESTS;
  return conn_of(xprt)->status == XPRT_DEAD ? XPRT_DEAD : XPRT_IDLE;
}

int32_t tcp_conn_getargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  if (!xprt || !xprt->xp_private) return 0;
  return transport_args(&conn_of(xprt)->stream, XDR_OP_DECODE, filter, object);
}

int32_t tcp_conn_freeargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  if (!xprt || !xprt->xp_private) return 0;
  return transport_args(&conn_of(xprt)->stream, XDR_OP_FREE, filter, object);
}

int32_t tcp_conn_reply(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !xprt->xp_private) return 0;
  tcp_conn_data *data = conn_of(xprt);
  int32_t encoded = transport_encode_reply(&data->stream, message, data->xid);
  // A reply that could not be encoded is dropped while it is still whole in
  // the buffer; one already partly sent is ended, so the framing holds.
  if (encoded || !tolvar::xdr::record_abandon(&data->stream)) xdrrec_endofrecord(&data->stream, 1);
  return encoded;
}

// Both kinds: a listening transport has a local port, a connection none.
void tcp_destroy(xprt_handle *xprt) {
  if (!xprt || !xprt->xp_private) return;
  SOCKET socket = xprt->xp_socket;
  xprt_unregister(xprt);
  if (!xprt->xp_local_port) {
    buffered_destroy(conn_of(xprt)->buffered);
    if (conn_of(xprt)->stream.ops) conn_of(xprt)->stream.ops->destroy(&conn_of(xprt)->stream);
  }
  os::free(xprt->xp_private);
  transport_release(xprt, socket);
}

const xprt_ops tcp_conn_ops = {tcp_conn_recv,  tcp_conn_stat,     tcp_conn_getargs,
                               tcp_conn_reply, tcp_conn_freeargs, tcp_destroy};

// ---- listening transports ----

xprt_handle *make_connection(SOCKET socket, uint32_t send_size, uint32_t recv_size);

// A descriptor held in reserve for the listeners. When the process is out of
// descriptors a pending connection keeps the listener readable, and a loop
// that cannot accept it would wake for it again at once, for as long as the
// shortage lasts; with the reserve freed the connection is accepted and
// closed, and the reserve is taken again. Listeners are served on the loop's
// thread only.
SOCKET spare_socket = INVALID_SOCKET;

void take_spare() {
  if (spare_socket == INVALID_SOCKET) spare_socket = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
}

void refuse_one(SOCKET listener) {
  if (spare_socket == INVALID_SOCKET) return;
  os::closesocket(spare_socket);
  spare_socket = INVALID_SOCKET;
  sockaddr_in peer;
  int length = sizeof peer;
  SOCKET s = os::accept(listener, reinterpret_cast<sockaddr *>(&peer), &length);
  if (s != INVALID_SOCKET) os::closesocket(s);
  take_spare();
}

int32_t tcp_accept(xprt_handle *xprt, rpc_msg *) {
  if (!xprt || !xprt->xp_private) return 0;
  sockaddr_in peer;
  int length;
  int error;
  SOCKET s = retry_interrupted(INVALID_SOCKET, &error, [&] {
    length = sizeof peer;
    return os::accept(xprt->xp_socket, reinterpret_cast<sockaddr *>(&peer), &length);
  });
  if (error == os::WSAEMFILE) refuse_one(xprt->xp_socket);
  set_program_errno(error);
  if (s == INVALID_SOCKET) return 0;
  // A connection the socket table cannot hold would never be served nor
  // closed: it is closed at once, and the listener serves on.
  bool room;
  {
    library_lock lock;
    room = socket_table_has_room();
  }
  if (!room) {
    os::closesocket(s);
    return 0;
  }
  // A reply longer than the record buffer leaves in several sends; with
  // Nagle's algorithm on, each send after the first would wait for the
  // peer's delayed acknowledgement. Sockets the caller hands in keep theirs.
  set_no_delay(s);
  auto *listen = static_cast<tcp_listen_data *>(xprt->xp_private);
  xprt_handle *conn = make_connection(s, listen->send_size, listen->recv_size);
  if (!conn) {
    os::closesocket(s);
    return 0;
  }
  conn->xp_peer_addr = peer;
  conn->xp_peer_len = length;
  return 0;
}

xprt_state tcp_listen_stat(xprt_handle *) { return XPRT_IDLE; }

int32_t tcp_listen_getargs(xprt_handle *, xdr_proc, void *) {
  tolvar::rpc_report("svc_tcp: xp_getargs_abort");
  return 0;
}

int32_t tcp_listen_reply(xprt_handle *, rpc_msg *) {
  tolvar::rpc_report("svc_tcp: xp_reply_abort");
  return 0;
}

int32_t tcp_listen_freeargs(xprt_handle *, xdr_proc, void *) {
  tolvar::rpc_report("svc_tcp: xp_freeargs_abort");
  return 0;
}

const xprt_ops tcp_listen_ops = {tcp_accept,       tcp_listen_stat,     tcp_listen_getargs,
                                 tcp_listen_reply, tcp_listen_freeargs, tcp_destroy};

xprt_handle *make_connection(SOCKET socket, uint32_t send_size, uint32_t recv_size) {
  auto *xprt = static_cast<xprt_handle *>(os::calloc(1, sizeof(xprt_handle)));
  auto *data = xprt ? static_cast<tcp_conn_data *>(os::calloc(1, sizeof(tcp_conn_data))) : nullptr;
  uint32_t record_limit = tolvar::rpc_current_task ? tolvar::rpc_current_task->tcp_record_limit : 0;
  if (data) {
    data->status = XPRT_IDLE;
    data->pipe = open_pipe(socket);
    xprt->xp_socket = socket;
    if (record_limit)
      xdrrec_create(&data->stream, send_size, recv_size, xprt, tcp_buffered_read, tcp_buffered_write);
    else
      xdrrec_create(&data->stream, send_size, recv_size, xprt, tcp_conn_read, tcp_conn_write);
    tolvar::xdr::record_use_direct_io(&data->stream, record_limit ? tcp_buffered_gather : tcp_conn_gather);
  }
  if (data && data->stream.private_data && record_limit) {
    data->buffered = buffered_create(xprt, &data->pipe, record_limit);
    if (!data->buffered) data->stream.ops->destroy(&data->stream);
  }
  if (!data || !data->stream.private_data) {
    os::free(data);
    os::free(xprt);
    qk_errorMsg("Out of memory", "SVC makefd failed");
    return nullptr;
  }
  xprt->xp_private = data;
  xprt->xp_reply_verf.body = data->verf_body;
  xprt->xp_optab = &tcp_conn_ops;
  xprt->xp_socket = socket;
  xprt_register(xprt);
  return xprt;
}

bool of_kind(const xprt_handle *xprt, int32_t kind) {
  if (kind == XPRT_KIND_TCP_LISTEN) return xprt->xp_optab->xp_recv == tcp_accept;
  if (kind == XPRT_KIND_TCP_CONN) return xprt->xp_optab->xp_recv == tcp_conn_recv;
  return false;
}

} // namespace

bool is_listener(const xprt_handle *xprt) { return xprt && xprt->xp_optab && of_kind(xprt, XPRT_KIND_TCP_LISTEN); }

void accept_pending(xprt_handle *xprt) {
  constexpr int accept_burst = 64;
  if (!is_listener(xprt) || !xprt->xp_private) return;
  for (int i = 0; i < accept_burst; ++i) {
    os::socket_list one = {1, {xprt->xp_socket}};
    timeval zero = {0, 0};
    if (os::select(1024, &one, nullptr, nullptr, &zero) != 1) return;
    tcp_accept(xprt, nullptr);
  }
}

buffered_connection *buffered_of(xprt_handle *xprt) {
  if (!xprt || !xprt->xp_private || !of_kind(xprt, XPRT_KIND_TCP_CONN)) return nullptr;
  return conn_of(xprt)->buffered;
}

void lend_connection(xprt_handle *xprt, bool lent) {
  if (!xprt || !xprt->xp_private || !of_kind(xprt, XPRT_KIND_TCP_CONN) || !conn_of(xprt)->buffered) return;
  library_lock lock;
  buffered_lend(conn_of(xprt)->buffered, lent);
}

} // namespace tolvar::server

using namespace tolvar::server;

xprt_handle *svctcp_create(SOCKET socket, uint32_t send_size, uint32_t recv_size) {
  bool own;
  socket = transport_socket(socket, SOCK_STREAM, IPPROTO_TCP, &own);
  if (socket == INVALID_SOCKET) return nullptr;
  auto fail = [&](const char *text) -> xprt_handle * {
    tolvar::rpc_report(text);
    if (own) os::closesocket(socket);
    return nullptr;
  };
  sockaddr_in bound;
  if (!transport_bind(socket, &bound)) return fail("svctcp_ - cannot getsockname");
  if (os::listen(socket, 1024) != 0) return fail("svctcp_ - cannot listen");
  auto *xprt = static_cast<xprt_handle *>(os::calloc(1, sizeof(xprt_handle)));
  auto *data = xprt ? static_cast<tcp_listen_data *>(os::calloc(1, sizeof(tcp_listen_data))) : nullptr;
  if (!data) {
    // A socket made here would be lost with the handle: close it.
    os::free(xprt);
    if (own) os::closesocket(socket);
    qk_errorMsg("Out of memory", "SVC Create failed");
    return nullptr;
  }
  data->send_size = send_size;
  data->recv_size = recv_size;
  xprt->xp_private = data;
  xprt->xp_optab = &tcp_listen_ops;
  xprt->xp_local_port = os::ntohs(bound.sin_port);
  xprt->xp_socket = socket;
  xprt_register(xprt);
  take_spare();
  return xprt;
}

xprt_handle *svcfd_create(SOCKET socket, uint32_t send_size, uint32_t recv_size) {
  xprt_handle *xprt = make_connection(socket, send_size, recv_size);
  if (!xprt) return nullptr;
  int length = sizeof xprt->xp_peer_addr;
  os::getpeername(socket, reinterpret_cast<sockaddr *>(&xprt->xp_peer_addr), &length);
  return xprt;
}

int32_t readtcp_custom(void *xprt, char *buffer, int32_t length) {
  tcp_io_seconds.store(1);
  return tcp_read(xprt, buffer, length, timeval{1, 0}, 1);
}

int32_t writetcp_custom(void *xprt, char *buffer, int32_t length) { return tcp_conn_write(xprt, buffer, length); }

int32_t xprt_count(int32_t kind) {
  int32_t count = 0;
  transport_table_scan([&](xprt_handle *xprt) {
    count += of_kind(xprt, kind);
    return false;
  });
  return count;
}

xprt_handle *xprt_get(int32_t kind, int32_t index) {
  int32_t seen = 0;
  return transport_table_scan([&](xprt_handle *xprt) { return of_kind(xprt, kind) && seen++ == index; });
}

// Other transports keep no stream where a connection keeps its own: an
// address computed into their private data would lead a caller into memory
// that is not a stream.
xdr_stream *xprt_get_xdrs(xprt_handle *xprt) {
  return xprt && xprt->xp_private && of_kind(xprt, XPRT_KIND_TCP_CONN) ? &conn_of(xprt)->stream : nullptr;
}
