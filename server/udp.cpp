// The UDP server transport: one call per datagram, answered with one
// datagram to its sender. The datagrams that wait are taken in one receive
// (a batch) and served in arrival order; their replies leave together once
// the last of the batch is served. Each datagram of a batch has its own
// buffer, which serves for its call and its reply, so a call costs no
// allocation. A transport starts with two buffers and grows its batch only
// when a receive filled every buffer it had.
//
// In the multithreaded mode a call leaves its transport as a handle of its
// own (a call view): a copy of the datagram, the transport's fields as they
// were at the call, and a reply sent straight from the request thread, so
// that the transport keeps serving the next datagrams meanwhile.
#include <cstring>
#include <utility>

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

struct udp_xprt_data {
  uint32_t buffer_size;
  uint32_t xid; // of the call last received; its reply carries it
  xdr_stream stream;
  char verf_body[MAX_AUTH_BYTES];
  // The batch: slots descriptors, each with a buffer of buffer_size (the
  // first is xp_private's at creation). Of the received, those before next
  // are taken; the first replies of them hold replies waiting to be sent,
  // and current is the call in progress (-1: none, or it has its reply).
  os::datagram *batch; // first_slots, or an array of slots
  int slots;
  int received;
  int next;
  int replies;
  int current;
  os::datagram first_slots[2];
};

// The smallest datagram that can hold a call header.
constexpr int shortest_call = 16;
// The largest batch: enough for many clients' calls that wait at once,
// without holding much memory for a transport under load.
constexpr int most_slots = 32;

udp_xprt_data *data_of(xprt_handle *xprt) { return static_cast<udp_xprt_data *>(xprt->xp_private2); }

// Sends the replies that wait. True when every one of them left.
bool send_replies(xprt_handle *xprt, udp_xprt_data *data) {
  if (data->replies == 0) return true;
  int count = data->replies;
  data->replies = 0;
  return os::send_datagrams(xprt->xp_socket, data->batch, count) == count;
}

// Doubles the batch after a receive that filled it, up to most_slots. A
// batch that cannot grow stays as it is.
void grow_batch(udp_xprt_data *data) {
  int room = data->slots * 2 > most_slots ? most_slots : data->slots * 2;
  auto *grown = static_cast<os::datagram *>(os::malloc(size_t(room) * sizeof(os::datagram)));
  if (!grown) return;
  int filled = data->slots;
  std::memcpy(grown, data->batch, size_t(filled) * sizeof(os::datagram));
  for (; filled < room; ++filled) {
    grown[filled].buffer = static_cast<char *>(os::malloc(data->buffer_size));
    if (!grown[filled].buffer) break;
    grown[filled].size = int(data->buffer_size);
  }
  if (data->batch != data->first_slots) os::free(data->batch);
  data->batch = grown;
  data->slots = filled;
}

// Receives the datagrams that wait; false when the receive failed.
bool receive_batch(xprt_handle *xprt, udp_xprt_data *data) {
  if (data->received == data->slots && data->slots < most_slots) grow_batch(data);
  data->received = data->next = 0;
  data->current = -1;
  int error;
  int received = retry_interrupted(SOCKET_ERROR, &error,
                                   [&] { return os::recv_datagrams(xprt->xp_socket, data->batch, data->slots); });
  set_program_errno(error);
  if (received == SOCKET_ERROR) return false;
  data->received = received;
  return true;
}

int32_t udp_recv(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !message || !xprt->xp_private2) return 0;
  udp_xprt_data *data = data_of(xprt);
  if (data->next == data->received) {
    send_replies(xprt, data);
    if (!receive_batch(xprt, data)) return 0;
  }
  data->current = data->next++;
  os::datagram &slot = data->batch[data->current];
  xprt->xp_private = slot.buffer;
  std::memcpy(&xprt->xp_peer_addr, &slot.peer, sizeof slot.peer);
  xprt->xp_peer_len = sizeof slot.peer;
  if (slot.length < shortest_call) return 0;
  // The stream ends with the datagram: truncated arguments must fail to
  // decode rather than read what an earlier, longer datagram left behind.
  xdrmem_create(&data->stream, slot.buffer, uint32_t(slot.length), XDR_OP_DECODE);
  return transport_decode_call(&data->stream, message, &data->xid);
}

xprt_state udp_stat(xprt_handle *xprt) {
  if (!xprt || !xprt->xp_private2) return XPRT_IDLE;
  udp_xprt_data *data = data_of(xprt);
  if (data->next < data->received) return XPRT_MORE_REQUESTS;
  send_replies(xprt, data);
  return XPRT_IDLE;
}

int32_t udp_getargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  if (!xprt || !xprt->xp_private2) return 0;
  return transport_args(&data_of(xprt)->stream, XDR_OP_DECODE, filter, object);
}

int32_t udp_freeargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  if (!xprt || !xprt->xp_private2) return 0;
  return transport_args(&data_of(xprt)->stream, XDR_OP_FREE, filter, object);
}

// Encodes the reply into the call's own buffer: its length, or -1.
int encode_reply(xprt_handle *xprt, rpc_msg *message) {
  udp_xprt_data *data = data_of(xprt);
  xdr_stream *stream = &data->stream;
  xdrmem_create(stream, static_cast<char *>(xprt->xp_private), data->buffer_size, XDR_OP_ENCODE);
  if (!transport_encode_reply(stream, message, data->xid)) return -1;
  return int(stream->ops->get_pos(stream));
}

int32_t send_now(xprt_handle *xprt, int length) {
  return os::sendto(xprt->xp_socket, static_cast<const char *>(xprt->xp_private), length, 0,
                    reinterpret_cast<const sockaddr *>(&xprt->xp_peer_addr), xprt->xp_peer_len) == length;
}

// The reply waits for the rest of its batch, and leaves with it when it is
// the last: a call served alone is answered at once. A second reply to one
// call (or one outside any call) is sent at once, after what waits.
int32_t udp_reply(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !message || !xprt->xp_private2) return 0;
  udp_xprt_data *data = data_of(xprt);
  bool replied = data->current < 0;
  // the buffer is about to be written again: what it holds leaves first
  if (replied) send_replies(xprt, data);
  int length = encode_reply(xprt, message);
  if (length < 0) return 0;
  if (replied) return send_now(xprt, length);
  // the replies that wait fill the first slots, in the order of their calls;
  // the slots between them and the call's own are of calls without one
  std::swap(data->batch[data->current], data->batch[data->replies]);
  data->current = -1;
  os::datagram &slot = data->batch[data->replies++];
  slot.length = length;
  std::memcpy(&slot.peer, &xprt->xp_peer_addr, sizeof slot.peer);
  return data->next < data->received || send_replies(xprt, data);
}

void free_batch(udp_xprt_data *data) {
  for (int i = 0; i < data->slots; ++i) os::free(data->batch[i].buffer);
  if (data->batch != data->first_slots) os::free(data->batch);
}

void udp_destroy(xprt_handle *xprt) {
  if (!xprt || !xprt->xp_private2) return;
  SOCKET socket = xprt->xp_socket;
  udp_xprt_data *data = data_of(xprt);
  send_replies(xprt, data);
  xprt_unregister(xprt);
  if (data->stream.ops) data->stream.ops->destroy(&data->stream);
  free_batch(data);
  os::free(data);
  transport_release(xprt, socket);
}

// The initialisers go by position: udp_reply stands before udp_freeargs.
const xprt_ops udp_xprt_ops = {udp_recv, udp_stat, udp_getargs, udp_reply, udp_freeargs, udp_destroy};

// ---- call views ----

struct call_view {
  xprt_handle handle;
  udp_xprt_data data;
  call_view *next_spare;
  // the buffer (data.buffer_size bytes) follows
};

int32_t view_recv(xprt_handle *, rpc_msg *) { return 0; }

int32_t view_reply(xprt_handle *xprt, rpc_msg *message) {
  if (!xprt || !message || !xprt->xp_private2) return 0;
  int length = encode_reply(xprt, message);
  return length >= 0 && send_now(xprt, length);
}

// The transport itself outlives its calls' views; a view is released by the
// request thread that served it, never destroyed by the call.
void view_destroy(xprt_handle *) {}

const xprt_ops call_view_ops = {view_recv, udp_stat, udp_getargs, view_reply, udp_freeargs, view_destroy};

// Views that served their call, kept for the next ones: under a steady load
// a call then costs no allocation.
constexpr int most_spare_views = 64;

struct spare_views {
  os::CRITICAL_SECTION lock;
  call_view *top = nullptr;
  int count = 0;
};

spare_views &spares() {
  static spare_views s;
  static const bool ready = (os::InitializeCriticalSection(&s.lock), true);
  (void)ready;
  return s;
}

call_view *take_spare(uint32_t buffer_size) {
  spare_views &s = spares();
  os::EnterCriticalSection(&s.lock);
  call_view *view = nullptr;
  for (call_view **link = &s.top; *link; link = &(*link)->next_spare)
    if ((*link)->data.buffer_size == buffer_size) {
      view = *link;
      *link = view->next_spare;
      --s.count;
      break;
    }
  os::LeaveCriticalSection(&s.lock);
  return view ? view : static_cast<call_view *>(os::malloc(sizeof(call_view) + buffer_size));
}

} // namespace

namespace tolvar::server {

bool is_udp_transport(const xprt_handle *xprt) { return xprt->xp_optab == &udp_xprt_ops; }

xprt_handle *udp_call_view(xprt_handle *xprt) {
  udp_xprt_data *data = data_of(xprt);
  call_view *view = take_spare(data->buffer_size);
  if (!view) return nullptr;
  char *buffer = reinterpret_cast<char *>(view + 1);
  const os::datagram &slot = data->batch[data->current];
  std::memcpy(buffer, slot.buffer, size_t(slot.length));
  view->handle = *xprt;
  view->handle.xp_optab = &call_view_ops;
  view->handle.xp_private = buffer;
  view->handle.xp_private2 = &view->data;
  view->data.buffer_size = data->buffer_size;
  view->data.xid = data->xid;
  view->data.batch = nullptr;
  view->data.slots = view->data.received = view->data.next = view->data.replies = 0;
  view->data.current = 0;
  uint32_t verf_length = xprt->xp_reply_verf.length <= MAX_AUTH_BYTES ? xprt->xp_reply_verf.length : MAX_AUTH_BYTES;
  if (xprt->xp_reply_verf.body) std::memcpy(view->data.verf_body, xprt->xp_reply_verf.body, verf_length);
  view->handle.xp_reply_verf.body = view->data.verf_body;
  // the arguments are read from where the call header ended
  xdrmem_create(&view->data.stream, buffer, uint32_t(slot.length), XDR_OP_DECODE);
  view->data.stream.ops->set_pos(&view->data.stream, data->stream.ops->get_pos(&data->stream));
  return &view->handle;
}

void release_udp_call_view(xprt_handle *xprt) {
  auto *view = reinterpret_cast<call_view *>(xprt);
  if (view->data.stream.ops) view->data.stream.ops->destroy(&view->data.stream);
  spare_views &s = spares();
  os::EnterCriticalSection(&s.lock);
  bool kept = s.count < most_spare_views;
  if (kept) {
    view->next_spare = s.top;
    s.top = view;
    ++s.count;
  }
  os::LeaveCriticalSection(&s.lock);
  if (!kept) os::free(view);
}

} // namespace tolvar::server

xprt_handle *svcudp_bufcreate(SOCKET socket, uint32_t send_size, uint32_t recv_size) {
  bool own;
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
  size = (size + 3) & ~3u;
  auto *xprt = static_cast<xprt_handle *>(os::calloc(1, sizeof(xprt_handle)));
  auto *data = xprt ? static_cast<udp_xprt_data *>(os::calloc(1, sizeof(udp_xprt_data))) : nullptr;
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
  data->batch = data->first_slots;
  data->batch[0] = {buffer, int(size), 0, {}};
  // a second buffer from the start, so that a single caller never fills the
  // batch and makes it grow; without it the batch starts with one
  data->batch[1] = {static_cast<char *>(os::malloc(size ? size : 1)), int(size), 0, {}};
  data->slots = data->batch[1].buffer ? 2 : 1;
  data->current = -1;
  xprt->xp_private = buffer;
  xdrmem_create(&data->stream, buffer, data->buffer_size, XDR_OP_DECODE);
  xprt->xp_private2 = data;
  xprt->xp_reply_verf.body = data->verf_body;
  xprt->xp_optab = &udp_xprt_ops;
  xprt->xp_local_port = os::ntohs(bound.sin_port);
  xprt->xp_socket = socket;
  xprt_register(xprt);
  return xprt;
}

xprt_handle *svcudp_create(SOCKET socket) { return svcudp_bufcreate(socket, 8800, 8800); }
