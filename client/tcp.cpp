// The TCP client transport: calls go out as records over one connected
// stream socket, and records are read until the one with the call's
// transaction id arrives.
//
// A call without a results filter and with a zero time-out is parked in
// the record buffer and leaves with the next call that is shipped, so a run
// of such calls costs one send.
#include <cstring>

#include "client/handle.hpp"
#include "rpc/message.hpp"
#include "runtime/connection_pipe.hpp"
#include "runtime/socket_error.hpp"
#include "runtime/xid.hpp"
#include "xdr/stream_kinds.hpp"
#include "tolvar/pmap.h"

using namespace tolvar;
using namespace tolvar::client;

namespace {

using tcp = transport_ops<tcp_client_data, &tcp_client_data::stream>;

// The handle's transport block: the interface's record, and behind it the
// pipe that the connection's bytes pass through.
struct tcp_connection {
  tcp_client_data data; // first: the block's address is the record's
  connection_pipe pipe;
};

connection_pipe *pipe_of(tcp_client_data *ct) { return &reinterpret_cast<tcp_connection *>(ct)->pipe; }

int32_t set_error(tcp_client_data *ct, rpc_status status, int32_t error_number) {
  ct->error.status = status;
  ct->error.error_number = error_number;
  return -1;
}

// Milliseconds left of the call's deadline; INT64_MAX when it has none.
int64_t deadline_left(const tcp_client_data *ct) {
  if (is_zero(ct->call_deadline)) return INT64_MAX;
  return milliseconds_of(ct->call_deadline) - static_cast<uint32_t>(os::GetTickCount() - ct->call_sent);
}

// The record stream's reader: waits up to `wait` for bytes (and no longer
// than the call's deadline allows), then takes what one recv gives. Never
// answers 0 for a nonzero count.
int32_t read_tcp(void *handle, char *buffer, int32_t length) {
  tcp_client_data *ct = static_cast<tcp_client_data *>(handle);
  if (!rpc_current_task || !ct) return -1;
  if (length == 0) return 0;
  // Bytes that have arrived are read at once, while the call's deadline
  // lasts; the cancellable wait is only for a read that would block.
  if (deadline_left(ct) > 0) {
    int got = pipe_receive_now(pipe_of(ct), buffer, length);
    if (got > 0) return got;
    if (got == 0) return set_error(ct, RPC_STAT_CANT_RECV, os::WSAECONNRESET);
    if (os::WSAGetLastError() != os::WSAEWOULDBLOCK) return set_error(ct, RPC_STAT_CANT_RECV, os::WSAGetLastError());
  }
  for (;;) {
    const int64_t left = deadline_left(ct);
    if (left <= 0) return set_error(ct, RPC_STAT_TIMED_OUT, ct->error.error_number);
    const timeval wait = left < milliseconds_of(ct->wait) ? wait_of(left) : ct->wait;
    bool cancelled;
    int ready = cancellable(&cancelled, [&] { return pipe_wait(pipe_of(ct), false, wait); });
    if (cancelled) return set_error(ct, RPC_STAT_INTERRUPTED, ready == SOCKET_ERROR ? os::WSAGetLastError() : 0);
    if (ready == 0) return set_error(ct, RPC_STAT_TIMED_OUT, ct->error.error_number);
    if (ready != SOCKET_ERROR) break;
    int error = os::WSAGetLastError();
    set_program_errno(error);
    if (error != os::WSAEINTR && error != os::WSAEWOULDBLOCK) return set_error(ct, RPC_STAT_CANT_RECV, error);
  }
  int got = pipe_receive(pipe_of(ct), buffer, length);
  if (got == SOCKET_ERROR) return set_error(ct, RPC_STAT_CANT_RECV, os::WSAGetLastError());
  if (got == 0) return set_error(ct, RPC_STAT_CANT_RECV, os::WSAECONNRESET);
  return got;
}

// The record stream's writer: sends all of it, continuing after partial
// sends.
int32_t write_tcp(void *handle, char *buffer, int32_t length) {
  tcp_client_data *ct = static_cast<tcp_client_data *>(handle);
  if (!ct) return -1;
  for (int32_t done = 0; done < length;) {
    bool cancelled;
    int sent = cancellable(&cancelled, [&] { return pipe_send(pipe_of(ct), buffer + done, length - done); });
    if (cancelled) return set_error(ct, RPC_STAT_INTERRUPTED, os::WSAGetLastError());
    if (sent == SOCKET_ERROR) return set_error(ct, RPC_STAT_CANT_SEND, os::WSAGetLastError());
    done += sent;
  }
  return length;
}

// Several buffers in one send where the socket takes them at once; what is
// left goes as write_tcp sends.
int32_t gather_tcp(void *handle, os::send_buffer *buffers, int count) {
  tcp_client_data *ct = static_cast<tcp_client_data *>(handle);
  if (!ct) return -1;
  bool cancelled;
  int sent = cancellable(&cancelled, [&] { return pipe_send_buffers(pipe_of(ct), buffers, count); });
  if (cancelled) return set_error(ct, RPC_STAT_INTERRUPTED, os::WSAGetLastError());
  if (sent == SOCKET_ERROR) return set_error(ct, RPC_STAT_CANT_SEND, os::WSAGetLastError());
  bool all = send_rest(buffers, count, uint64_t(sent), [&](const char *bytes, int32_t length) {
    return write_tcp(handle, const_cast<char *>(bytes), length) == length;
  });
  return all ? int32_t(buffers_length(buffers, count)) : -1;
}

// Every call gets its own id: the header's first four bytes, read as a
// little-endian number, go down by one. Answers the id as the wire has it.
uint32_t next_call_id(uint8_t *header) {
  uint32_t counter = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                     static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  --counter;
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(counter >> (8 * i));
  return static_cast<uint32_t>(header[0]) << 24 | static_cast<uint32_t>(header[1]) << 16 |
         static_cast<uint32_t>(header[2]) << 8 | static_cast<uint32_t>(header[3]);
}

rpc_status tcp_call(rpc_client *client, uint32_t procedure, xdr_proc xdr_args, void *args, xdr_proc xdr_results,
                    void *results, timeval timeout) {
  tcp_client_data *ct = tcp::data(client);
  if (!ct) return RPC_STAT_INVALID_CLIENT;
  if (!ct->wait_set) ct->wait = timeout;
  const bool ship_now = xdr_results || !is_zero(timeout);
  int refreshes = 2;
  xdr_stream *xdrs = &ct->stream;
  if (!xdr_args) {
    ct->error.status = RPC_STAT_CANT_ENCODE_ARGS;
    return RPC_STAT_CANT_ENCODE_ARGS;
  }

  for (;;) {
    xdrs->op = XDR_OP_ENCODE;
    ct->error.status = RPC_STAT_SUCCESS;
    const uint32_t xid = next_call_id(ct->call_header);
    if (!xdrs->ops->put_bytes(xdrs, reinterpret_cast<const char *>(ct->call_header), ct->header_len) ||
        !xdr_u_long(xdrs, &procedure) || !client->auth->ops->marshal(client->auth, xdrs) || !xdr_args(xdrs, args)) {
      if (ct->error.status == RPC_STAT_SUCCESS) ct->error.status = RPC_STAT_CANT_ENCODE_ARGS;
      // Close the broken record so that the stream stays in step with
      // the server; its reply, if any, carries an id no call waits for.
      xdrrec_endofrecord(xdrs, 1);
      return ct->error.status;
    }
    ct->call_sent = os::GetTickCount();
    if (!xdrrec_endofrecord(xdrs, ship_now)) {
      if (ct->error.status == RPC_STAT_SUCCESS) ct->error.status = RPC_STAT_CANT_SEND;
      return ct->error.status;
    }
    if (!ship_now) return RPC_STAT_SUCCESS;
    if (is_zero(timeout)) {
      ct->error.status = RPC_STAT_TIMED_OUT;
      return RPC_STAT_TIMED_OUT;
    }

    xdrs->op = XDR_OP_DECODE;
    rpc_msg reply;
    for (;;) {
      prepare_reply(&reply, nullptr, nullptr);
      if (!xdrrec_skiprecord(xdrs)) {
        // the reader records why; a stream that failed without saying
        // so must not pass for a success
        if (ct->error.status == RPC_STAT_SUCCESS) ct->error.status = RPC_STAT_CANT_RECV;
        return ct->error.status;
      }
      if (!xdr_replymsg(xdrs, &reply)) {
        release_reply(&reply);
        if (ct->error.status != RPC_STAT_SUCCESS) return ct->error.status;
        continue;
      }
      if (reply.xid == xid) break;
      release_reply(&reply);
      // replies to other calls may come in time; they must not keep this one
      if (deadline_left(ct) <= 0) {
        ct->error.status = RPC_STAT_TIMED_OUT;
        return RPC_STAT_TIMED_OUT;
      }
    }

    reply_to_rpc_error(&reply, &ct->error);
    if (ct->error.status == RPC_STAT_SUCCESS) {
      check_verifier(client->auth, &reply.reply.accepted.verf, &ct->error);
      if (ct->error.status == RPC_STAT_SUCCESS) {
        xdr_proc filter = xdr_results ? xdr_results : reinterpret_cast<xdr_proc>(xdr_void);
        if (!filter(xdrs, results) && ct->error.status == RPC_STAT_SUCCESS) ct->error.status = RPC_STAT_CANT_DECODE_RES;
      }
      release_reply(&reply);
      return ct->error.status;
    }
    release_reply(&reply);
    if (refreshes-- > 0 && client->auth->ops->refresh(client->auth)) continue;
    return ct->error.status;
  }
}

int32_t tcp_control(rpc_client *client, uint32_t request, void *info) {
  tcp_client_data *ct = tcp::data(client);
  if (!ct) return 0;
  int32_t answer = 0;
  if (common_control(request, info, ct->server_addr, ct->sock, &answer)) return answer;
  switch (request) {
  case CLNT_SET_TIMEOUT:
    std::memcpy(&ct->wait, info, sizeof(timeval));
    ct->wait_set = 1;
    return 1;
  case CLNT_GET_TIMEOUT:
    std::memcpy(info, &ct->wait, sizeof(timeval));
    return 1;
  case CLNT_SET_CALL_DEADLINE:
    std::memcpy(&ct->call_deadline, info, sizeof(timeval));
    return 1;
  case CLNT_GET_CALL_DEADLINE:
    std::memcpy(info, &ct->call_deadline, sizeof(timeval));
    return 1;
  default:
    return 0;
  }
}

constexpr rpc_client_ops tcp_ops = {tcp_call, tcp::abort, tcp::geterr, tcp::freeres, tcp::destroy, tcp_control};

} // namespace

TOLVAR_API rpc_client *clnttcp_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                      SOCKET *sock, uint32_t send_size, uint32_t recv_size) {
  rpc_client *client = begin_create(server_address, sock, sizeof(tcp_connection), out_of_memory_number::no_buffers);
  if (!client) return nullptr;
  auto *ct = static_cast<tcp_client_data *>(client->transport);
  if (!find_server_port(server_address, program, version, IPPROTO_TCP))
    return abandon_create<tcp_client_data>(client, sock);

  if (*sock == INVALID_SOCKET) {
    SOCKET s = os::socket(server_address->sin_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET ||
        os::connect(s, reinterpret_cast<const sockaddr *>(server_address), sizeof(sockaddr_in)) == SOCKET_ERROR) {
      set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAGetLastError());
      if (s != INVALID_SOCKET) os::closesocket(s);
      *sock = INVALID_SOCKET;
      return abandon_create<tcp_client_data>(client, sock);
    }
    set_no_delay(s);
    ct->close_on_destroy = 1;
    *sock = s;
  }
  ct->sock = *sock;
  *pipe_of(ct) = open_pipe(ct->sock);
  ct->wait.tv_usec = 0;
  ct->wait_set = 0;
  ct->server_addr = *server_address;

  if (!encode_call_header(ct->call_header, sizeof ct->call_header, program, version, &ct->header_len))
    return abandon_create<tcp_client_data>(client, sock);

  xdrrec_create(&ct->stream, send_size, recv_size, ct, read_tcp, write_tcp);
  if (!ct->stream.private_data) return abandon_create<tcp_client_data>(client, sock);
  tolvar::xdr::record_use_direct_io(&ct->stream, gather_tcp);

  client->ops = &tcp_ops;
  client->auth = authnone_create();
  if (!client->auth) {
    ct->stream.ops->destroy(&ct->stream);
    return abandon_create<tcp_client_data>(client, sock);
  }
  return client;
}
