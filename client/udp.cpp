// The UDP client transport: one datagram per call, sent again every
// retry_wait until a matching reply arrives or the total time-out passes.
//
// The call header (transaction id, CALL, RPC version, program, version) is
// encoded once at creation and stays at the front of the send buffer; each
// call writes only the procedure, the authentication and the arguments
// behind it. A call makes no allocation of its own.
#include <cstring>

#include "client/handle.hpp"
#include "rpc/message.hpp"
#include "runtime/host.hpp"
#include "runtime/socket_error.hpp"
#include "runtime/xid.hpp"
#include "tolvar/pmap.h"

using namespace tolvar;
using namespace tolvar::client;

namespace {

using udp = transport_ops<udp_client_data, &udp_client_data::out_stream>;

rpc_status fail(udp_client_data *cu, rpc_status status, int32_t error_number) {
  cu->error.status = status;
  cu->error.error_number = error_number;
  return status;
}

// Gives every call its own transaction id: the first two bytes of the
// header, read as a little-endian counter, go up by one. On the wire this
// moves the most significant half of the id.
void next_call_id(uint8_t *header) {
  uint16_t counter = static_cast<uint16_t>(header[0] | header[1] << 8);
  ++counter;
  header[0] = static_cast<uint8_t>(counter);
  header[1] = static_cast<uint8_t>(counter >> 8);
}

// A reply counts only when it comes from the server's address and carries
// the call's id; the port is not compared, as a portmapper may answer an
// indirect call from a port of its own.
bool is_our_reply(const udp_client_data *cu, int length, const sockaddr_in &from) {
  return length >= 4 && std::memcmp(cu->in_buf, cu->out_buf, 4) == 0 &&
         from.sin_addr.s_addr == cu->server_addr.sin_addr.s_addr;
}

rpc_status udp_call(rpc_client *client, uint32_t procedure, xdr_proc xdr_args, void *args, xdr_proc xdr_results,
                    void *results, timeval timeout) {
  udp_client_data *cu = udp::data(client);
  if (!cu) return RPC_STAT_INVALID_CLIENT;
  const timeval total = cu->total_timeout.tv_sec == -1 && cu->total_timeout.tv_usec == -1 ? timeout : cu->total_timeout;
  // A zero interval would never move the call on: wait the whole time-out
  // at once then.
  const timeval interval = is_less(timeval{0, 0}, cu->retry_wait) ? cu->retry_wait : total;
  // One deadline for the whole call, on the monotonic clock, and the time of
  // the next transmission: each wait lasts until the nearer of the two, so
  // datagrams that are not the reply never stretch the call.
  const int64_t total_ms = milliseconds_of(total);
  const int64_t interval_ms = milliseconds_of(interval);
  stopwatch clock;
  int64_t next_send = 0;
  int refreshes = 2;
  xdr_stream *out = &cu->out_stream;

call_again:
  out->op = XDR_OP_ENCODE;
  next_call_id(cu->out_buf);
  if (!xdr_args || !out->ops->set_pos(out, cu->header_len) || !xdr_u_long(out, &procedure) ||
      !client->auth->ops->marshal(client->auth, out) || !xdr_args(out, args))
    return fail(cu, RPC_STAT_CANT_ENCODE_ARGS, cu->error.error_number);
  const int length = static_cast<int>(out->ops->get_pos(out));

send_again:
  if (os::sendto(cu->sock, reinterpret_cast<const char *>(cu->out_buf), length, 0,
                 reinterpret_cast<const sockaddr *>(&cu->server_addr), cu->server_addr_len) != length)
    return fail(cu, RPC_STAT_CANT_SEND, os::WSAGetLastError());
  if (is_zero(total) || !is_less(timeval{0, 0}, interval)) return fail(cu, RPC_STAT_TIMED_OUT, 0);
  // Retransmissions keep to their cadence, however the waits went.
  next_send += interval_ms;

  int received;
  for (;;) {
    const int64_t now = clock.elapsed();
    if (now >= total_ms) return fail(cu, RPC_STAT_TIMED_OUT, 0);
    if (now >= next_send) goto send_again;
    bool cancelled;
    int ready = wait_readable(cu->sock, wait_of((next_send < total_ms ? next_send : total_ms) - now), &cancelled);
    if (cancelled) return fail(cu, RPC_STAT_INTERRUPTED, ready == SOCKET_ERROR ? os::WSAGetLastError() : 0);
    if (ready == 0) continue;
    if (ready == SOCKET_ERROR) {
      int error = os::WSAGetLastError();
      set_program_errno(error);
      if (error == os::WSAEINTR) continue;
      return fail(cu, RPC_STAT_CANT_RECV, error);
    }
    sockaddr_in from;
    int error;
    received = retry_interrupted(SOCKET_ERROR, &error, [&] {
      int from_length = sizeof from;
      std::memset(&from, 0, sizeof from);
      return os::recvfrom(cu->sock, reinterpret_cast<char *>(cu->in_buf), static_cast<int>(cu->recv_size), 0,
                          reinterpret_cast<sockaddr *>(&from), &from_length);
    });
    if (received == SOCKET_ERROR) {
      set_program_errno(error);
      if (error == os::WSAEWOULDBLOCK) continue;
      return fail(cu, RPC_STAT_CANT_RECV, error);
    }
    // Another call's reply, a stray datagram or a stranger: drop it and
    // wait on for what is left.
    if (is_our_reply(cu, received, from)) break;
  }

  rpc_msg reply;
  prepare_reply(&reply, xdr_results, results);
  xdr_stream in;
  xdrmem_create(&in, reinterpret_cast<char *>(cu->in_buf), static_cast<uint32_t>(received), XDR_OP_DECODE);
  const bool decoded = xdr_replymsg(&in, &reply);
  if (in.ops && in.ops->destroy) in.ops->destroy(&in);
  if (!decoded) {
    release_reply(&reply);
    return fail(cu, RPC_STAT_CANT_DECODE_RES, cu->error.error_number);
  }
  reply_to_rpc_error(&reply, &cu->error);
  if (cu->error.status == RPC_STAT_SUCCESS) {
    check_verifier(client->auth, &reply.reply.accepted.verf, &cu->error);
  } else if (refreshes > 0 && client->auth->ops->refresh(client->auth)) {
    --refreshes;
    release_reply(&reply);
    goto call_again;
  }
  release_reply(&reply);
  return cu->error.status;
}

int32_t udp_control(rpc_client *client, uint32_t request, void *info) {
  udp_client_data *cu = udp::data(client);
  if (!cu) return 0;
  int32_t answer = 0;
  if (common_control(request, info, cu->server_addr, cu->sock, &answer)) return answer;
  switch (request) {
  case CLNT_SET_TIMEOUT:
    std::memcpy(&cu->total_timeout, info, sizeof(timeval));
    return 1;
  case CLNT_GET_TIMEOUT:
    std::memcpy(info, &cu->total_timeout, sizeof(timeval));
    return 1;
  case CLNT_SET_RETRY_TIMEOUT:
    std::memcpy(&cu->retry_wait, info, sizeof(timeval));
    return 1;
  case CLNT_GET_RETRY_TIMEOUT:
    std::memcpy(info, &cu->retry_wait, sizeof(timeval));
    return 1;
  default:
    return 0;
  }
}

constexpr rpc_client_ops udp_ops = {udp_call, udp::abort, udp::geterr, udp::freeres, udp::destroy, udp_control};

uint32_t round_up4(uint32_t n) { return (n + 3u) & ~3u; }

} // namespace

TOLVAR_API rpc_client *clntudp_bufcreate(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                         struct timeval wait, SOCKET *sock, uint32_t send_size, uint32_t recv_size) {
  send_size = round_up4(send_size);
  recv_size = round_up4(recv_size);
  rpc_client *client =
      begin_create(server_address, sock, sizeof(udp_client_data) + static_cast<size_t>(recv_size) + send_size,
                   out_of_memory_number::c_runtime);
  if (!client) return nullptr;
  auto *cu = static_cast<udp_client_data *>(client->transport);
  if (!find_server_port(server_address, program, version, IPPROTO_UDP))
    return abandon_create<udp_client_data>(client, sock);

  client->ops = &udp_ops;
  cu->server_addr = *server_address;
  cu->server_addr_len = sizeof(sockaddr_in);
  cu->retry_wait = wait;
  cu->total_timeout = timeval{-1, -1};
  cu->send_size = send_size;
  cu->recv_size = recv_size;
  cu->out_buf = cu->in_buf + recv_size;
  // The header stays at the front of the send buffer; calls write behind it.
  if (!encode_call_header(cu->out_buf, send_size, program, version, &cu->header_len))
    return abandon_create<udp_client_data>(client, sock);
  xdrmem_create(&cu->out_stream, reinterpret_cast<char *>(cu->out_buf), send_size, XDR_OP_ENCODE);

  if (*sock == INVALID_SOCKET) {
    SOCKET s = os::socket(server_address->sin_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
      set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAGetLastError());
      return abandon_create<udp_client_data>(client, sock);
    }
    bind_socket(s, nullptr);
    u_long non_blocking = 1;
    os::ioctlsocket(s, FIONBIO, &non_blocking);
    cu->sock = s;
    cu->close_on_destroy = 1;
    *sock = s;
  } else {
    cu->sock = *sock;
  }

  client->auth = authnone_create();
  if (!client->auth) return abandon_create<udp_client_data>(client, sock);
  return client;
}

TOLVAR_API rpc_client *clntudp_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                      struct timeval wait, SOCKET *sock) {
  return clntudp_bufcreate(server_address, program, version, wait, sock, UDPMSGSIZE, UDPMSGSIZE);
}
