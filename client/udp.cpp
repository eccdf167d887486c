// The UDP client transport: one datagram per call, sent again every
// retry_wait until a matching reply arrives or the total time-out passes.
//
// The call header (transaction id, CALL, RPC version, program, version) is
// encoded once at creation and stays at the front of the send buffer; each
// call writes only the procedure, the authentication and the arguments
// behind it. A call makes no allocation of its own.
#include <cerrno>
#include <cstring>

#include "client/handle.hpp"
#include "rpc/message.hpp"
#include "runtime/host.hpp"
#include "runtime/xid.hpp"
#include "tolvar/pmap.h"

using namespace tolvar;
using namespace tolvar::client;

namespace {

udp_client_data *udp_of(rpc_client *client) {
  return client ? static_cast<udp_client_data *>(client->transport) : nullptr;
}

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
  udp_client_data *cu = udp_of(client);
  if (!cu) return RPC_STAT_INVALID_CLIENT;
  const timeval total = cu->total_timeout.tv_sec == -1 && cu->total_timeout.tv_usec == -1 ? timeout : cu->total_timeout;
  // A zero interval would never add to the time waited: wait the whole
  // time-out at once then.
  const timeval interval = is_less(timeval{0, 0}, cu->retry_wait) ? cu->retry_wait : total;
  timeval waited{0, 0};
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

  int received;
  for (;;) {
    bool cancelled;
    int ready = wait_readable(cu->sock, interval, &cancelled);
    if (cancelled) return fail(cu, RPC_STAT_INTERRUPTED, ready == SOCKET_ERROR ? os::WSAGetLastError() : 0);
    if (ready == 0) {
      waited.tv_sec += interval.tv_sec;
      waited.tv_usec += interval.tv_usec;
      while (waited.tv_usec >= 1000000) {
        waited.tv_usec -= 1000000;
        ++waited.tv_sec;
      }
      if (is_less(waited, total)) goto send_again;
      return fail(cu, RPC_STAT_TIMED_OUT, 0);
    }
    if (ready == SOCKET_ERROR) {
      int error = os::WSAGetLastError();
      errno = error;
      if (error == os::WSAEINTR) continue;
      return fail(cu, RPC_STAT_CANT_RECV, error);
    }
    sockaddr_in from;
    int from_length;
    do {
      from_length = sizeof from;
      std::memset(&from, 0, sizeof from);
      received = os::recvfrom(cu->sock, reinterpret_cast<char *>(cu->in_buf), static_cast<int>(cu->recv_size), 0,
                              reinterpret_cast<sockaddr *>(&from), &from_length);
    } while (received == SOCKET_ERROR && os::WSAGetLastError() == os::WSAEINTR);
    if (received == SOCKET_ERROR) {
      int error = os::WSAGetLastError();
      errno = error;
      if (error == os::WSAEWOULDBLOCK) continue;
      return fail(cu, RPC_STAT_CANT_RECV, error);
    }
    // Another call's reply, a stray datagram or a stranger: drop it and
    // wait on, without counting the time against the call.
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

void udp_abort(rpc_client *) {}

void udp_geterr(rpc_client *client, rpc_error *error) {
  if (udp_client_data *cu = udp_of(client); cu && error) *error = cu->error;
}

int32_t udp_freeres(rpc_client *client, xdr_proc xdr_results, void *results) {
  udp_client_data *cu = udp_of(client);
  return cu ? free_results(&cu->out_stream, xdr_results, results) : 0;
}

void udp_destroy(rpc_client *client) {
  if (udp_client_data *cu = udp_of(client)) release_handle(client, cu->sock, cu->close_on_destroy, &cu->out_stream);
}

int32_t udp_control(rpc_client *client, uint32_t request, void *info) {
  udp_client_data *cu = udp_of(client);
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

constexpr rpc_client_ops udp_ops = {udp_call, udp_abort, udp_geterr, udp_freeres, udp_destroy, udp_control};

uint32_t round_up4(uint32_t n) { return (n + 3u) & ~3u; }

} // namespace

TOLVAR_API rpc_client *clntudp_bufcreate(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                         struct timeval wait, SOCKET *sock, uint32_t send_size, uint32_t recv_size) {
  if (!server_address || !sock) {
    report_bad_argument();
    set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAEINVAL);
    return nullptr;
  }
  rpc_client *client = static_cast<rpc_client *>(os::calloc(1, sizeof(rpc_client)));
  if (!client) {
    report_out_of_memory();
    set_createerr(RPC_STAT_SYSTEM_ERROR, errno);
    return nullptr;
  }
  send_size = round_up4(send_size);
  recv_size = round_up4(recv_size);
  udp_client_data *cu = static_cast<udp_client_data *>(
      os::calloc(1, sizeof(udp_client_data) + static_cast<size_t>(recv_size) + static_cast<size_t>(send_size)));
  if (!cu) {
    report_out_of_memory();
    set_createerr(RPC_STAT_SYSTEM_ERROR, errno);
    os::free(client);
    return nullptr;
  }
  bool created_socket = false;
  auto give_up = [&]() -> rpc_client * {
    if (created_socket) {
      os::closesocket(cu->sock);
      *sock = INVALID_SOCKET;
    }
    os::free(cu);
    os::free(client);
    return nullptr;
  };

  if (server_address->sin_port == 0) {
    uint16_t port = pmap_getport(server_address, program, version, IPPROTO_UDP);
    if (port == 0) return give_up();
    server_address->sin_port = os::htons(port);
  }

  client->ops = &udp_ops;
  client->transport = cu;
  cu->server_addr = *server_address;
  cu->server_addr_len = sizeof(sockaddr_in);
  cu->retry_wait = wait;
  cu->total_timeout = timeval{-1, -1};
  cu->send_size = send_size;
  cu->recv_size = recv_size;
  cu->out_buf = cu->in_buf + recv_size;

  xdrmem_create(&cu->out_stream, reinterpret_cast<char *>(cu->out_buf), send_size, XDR_OP_ENCODE);
  rpc_msg call;
  std::memset(&call, 0, sizeof call);
  call.xid = rpc_next_xid();
  call.call.prog = program;
  call.call.vers = version;
  if (!xdr_callhdr(&cu->out_stream, &call)) return give_up();
  cu->header_len = cu->out_stream.ops->get_pos(&cu->out_stream);

  if (*sock == INVALID_SOCKET) {
    SOCKET s = os::socket(server_address->sin_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
      set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAGetLastError());
      return give_up();
    }
    bind_socket(s, nullptr);
    u_long non_blocking = 1;
    os::ioctlsocket(s, FIONBIO, &non_blocking);
    cu->sock = s;
    cu->close_on_destroy = 1;
    created_socket = true;
    *sock = s;
  } else {
    cu->sock = *sock;
  }

  client->auth = authnone_create();
  if (!client->auth) return give_up();
  return client;
}

TOLVAR_API rpc_client *clntudp_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                      struct timeval wait, SOCKET *sock) {
  return clntudp_bufcreate(server_address, program, version, wait, sock, UDPMSGSIZE, UDPMSGSIZE);
}
