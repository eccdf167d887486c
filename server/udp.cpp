// The UDP server transport: one call per datagram, answered with one
// datagram to its sender. One buffer serves for the call and its reply, so
// a call costs no allocation.
#include <cstring>

#include "tolvar/control.h"
#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "runtime/socket_error.hpp"
#include "server/transport.hpp"

namespace os = tolvar::os;
using namespace tolvar;
using namespace tolvar::server;

namespace {

// One transport's state, reached through xp_private2, while xp_private holds the datagram buffer.
// udp_recv fills the buffer and opens the stream over it, and udp_getargs goes on decoding where
// the header ended. udp_reply reopens the same stream at the start of the buffer for encoding, so
// the arguments must be decoded before the reply overwrites them.
struct udp_xprt_data {
  uint32_t buffer_size;
  uint32_t xid; // of the call last received; its reply carries it
  xdr_stream stream;
  char verf_body[MAX_AUTH_BYTES];
};

// The smallest datagram that can hold a call header.
constexpr int shortest_call = 16;

udp_xprt_data *data_of(xprt_handle *xprt) { return static_cast<udp_xprt_data *>(xprt->xp_private2); }

int32_t udp_recv(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !message || !xprt->xp_private2) return 0;
  udp_xprt_data *data = data_of(xprt);
  int error;
  int received = retry_interrupted(SOCKET_ERROR, &error, [&] {
    // Set inside the lambda because recvfrom overwrites it: a repeated call must again offer the
    // full address size.
    int length = sizeof xprt->xp_peer_addr;
    int got = os::recvfrom(xprt->xp_socket, static_cast<char *>(xprt->xp_private), int(data->buffer_size), 0,
                           reinterpret_cast<sockaddr *>(&xprt->xp_peer_addr), &length);
    xprt->xp_peer_len = length;
    return got;
  });
  set_program_errno(error);
  // SOCKET_ERROR is -1, so this test also drops a failed receive, and the cast to unsigned below
  // sees no negative length.
  if (received < shortest_call) return 0;
  // The stream ends with the datagram: truncated arguments must fail to
  // decode rather than read what an earlier, longer datagram left behind.
  xdrmem_create(&data->stream, static_cast<char *>(xprt->xp_private), uint32_t(received), XDR_OP_DECODE);
  return transport_decode_call(&data->stream, message, &data->xid);
}

// A receive takes a whole datagram with its one call, so no further call is left waiting in the
// buffer.
xprt_state udp_stat(xprt_handle *) { return XPRT_IDLE; }

int32_t udp_getargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  if (!xprt || !xprt->xp_private2) return 0;
  return transport_args(&data_of(xprt)->stream, XDR_OP_DECODE, filter, object);
}

int32_t udp_freeargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  if (!xprt || !xprt->xp_private2) return 0;
  return transport_args(&data_of(xprt)->stream, XDR_OP_FREE, filter, object);
}

int32_t udp_reply(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !message || !xprt->xp_private2) return 0;
  udp_xprt_data *data = data_of(xprt);
  xdr_stream *stream = &data->stream;
  // The reply may use all of buffer_size, however short the call was.
  xdrmem_create(stream, static_cast<char *>(xprt->xp_private), data->buffer_size, XDR_OP_ENCODE);
  if (!transport_encode_reply(stream, message, data->xid)) return 0;
  int length = int(stream->ops->get_pos(stream));
  // A failed send gives SOCKET_ERROR, which cannot equal the length, so it too answers 0.
  return os::sendto(xprt->xp_socket, static_cast<const char *>(xprt->xp_private), length, 0,
                    reinterpret_cast<const sockaddr *>(&xprt->xp_peer_addr), xprt->xp_peer_len) == length;
}

void udp_destroy(xprt_handle *xprt) {
  if (!xprt || !xprt->xp_private2) return;
  SOCKET socket = xprt->xp_socket;
  // The handle leaves the table before its memory goes, so that a lookup by socket cannot find it
  // half freed.
  xprt_unregister(xprt);
  udp_xprt_data *data = data_of(xprt);
  if (data->stream.ops) data->stream.ops->destroy(&data->stream);
  os::free(xprt->xp_private);
  os::free(data);
  transport_release(xprt, socket);
}

// The initialisers go by position: udp_reply stands before udp_freeargs.
const xprt_ops udp_xprt_ops = {udp_recv, udp_stat, udp_getargs, udp_reply, udp_freeargs, udp_destroy};

} // namespace

xprt_handle *svcudp_bufcreate(SOCKET socket, uint32_t send_size, uint32_t recv_size) {
  bool own;
  // own records whether the socket was made here; the failure paths below close only such a socket
  // and leave the caller's open.
  socket = transport_socket(socket, SOCK_DGRAM, IPPROTO_UDP, &own);
  if (socket == INVALID_SOCKET) {
    rpc_report("svcudp_create: socket creation problem");
    return nullptr;
  }
  sockaddr_in bound;
  if (!transport_bind(socket, &bound)) {
    rpc_report("svcudp_create - cannot getsockname");
    if (own) os::closesocket(socket);
    return nullptr;
  }
  uint32_t size = send_size > recv_size ? send_size : recv_size;
  // Rounded up to whole XDR units of four bytes: 8801 becomes 8804, 8800 stays.
  size = (size + 3) & ~3u;
  auto *xprt = static_cast<xprt_handle *>(os::calloc(1, sizeof(xprt_handle)));
  auto *data = xprt ? static_cast<udp_xprt_data *>(os::calloc(1, sizeof(udp_xprt_data))) : nullptr;
  // Each allocation is tried only when the one before it succeeded, so testing buffer covers all
  // three. A size of 0 still asks for one byte, so that null can only mean a lack of memory.
  auto *buffer = data ? static_cast<char *>(os::calloc(1, size ? size : 1)) : nullptr;
  if (!buffer) {
    // A socket made here would be lost with the handle: close it.
    os::free(data);
    os::free(xprt);
    if (own) os::closesocket(socket);
    qk_errorMsg("Out of memory", "SVC udp create failed");
    return nullptr;
  }
  data->buffer_size = size;
  xprt->xp_private = buffer;
  xdrmem_create(&data->stream, buffer, data->buffer_size, XDR_OP_DECODE);
  xprt->xp_private2 = data;
  xprt->xp_reply_verf.body = data->verf_body;
  xprt->xp_optab = &udp_xprt_ops;
  xprt->xp_local_port = os::ntohs(bound.sin_port);
  xprt->xp_socket = socket;
  // Registration comes last because it files the handle under xp_socket, and from then on lookups
  // can find it.
  xprt_register(xprt);
  return xprt;
}

xprt_handle *svcudp_create(SOCKET socket) { return svcudp_bufcreate(socket, 8800, 8800); }
