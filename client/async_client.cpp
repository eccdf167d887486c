// The asynchronous client handle: creation, starting calls, matching
// replies, time-outs, cancellation and the wait that runs completions.
//
// A call's transaction id is (sequence << slot_bits) | slot, so a reply
// finds its call with one mask and one comparison, and a late reply to a
// call that ended meets a slot whose id has moved on.
#include <cstring>
#include <new>

#include "client/async.hpp"
#include "client/create.hpp"
#include "rpc/message.hpp"
#include "runtime/host.hpp"
#include "runtime/task.hpp"
#include "runtime/xid.hpp"
#include "tolvar/pmap.h"

using namespace tolvar;
using namespace tolvar::client;
using namespace tolvar::client::async;

namespace {

constexpr int tcp_no_delay_option = 1;     // TCP_NODELAY, the same number everywhere
constexpr size_t stream_in_size = 262144;  // whole replies of 32 KiB reads, several a read
constexpr size_t datagram_in_size = 65536; // the longest datagram
constexpr uint32_t default_max_record = 16u << 20;
constexpr int64_t default_retry_ms = 1000;
constexpr int64_t longest_timeout_ms = 0x7fffffff;
// What a call's header, procedure and two authentication fields take at
// most besides its arguments: a record mark, the header, the procedure,
// and two opaque_auth of 400 bytes each with flavour and length.
constexpr size_t call_overhead = 4 + 24 + 4 + 2 * (8 + 400);
// The room a record is first encoded in; a longer one is encoded again.
constexpr size_t first_room = 65536;

rpc_status refuse(rpc_async_client *c, rpc_status status, int32_t error_number) {
  c->error = rpc_error{};
  c->error.status = status;
  c->error.error_number = error_number;
  return status;
}

rpc_error error_of(rpc_status status, int32_t error_number = 0) {
  rpc_error e{};
  e.status = status;
  e.error_number = error_number;
  return e;
}

void free_slot(rpc_async_client *c, uint32_t index) {
  c->slots[index].in_use = false;
  c->free_slots[c->free_count++] = index;
  --c->in_flight;
}

// Frees the slot first, so that the completion may start a call in it.
void finish(rpc_async_client *c, uint32_t index, const rpc_error &error) {
  const call_slot &slot = c->slots[index];
  const rpc_async_done_fn done = slot.done;
  void *context = slot.context;
  const uint32_t xid = slot.xid;
  free_slot(c, index);
  ++c->depth;
  done(context, xid, &error);
  --c->depth;
}

uint32_t slot_count(const rpc_async_client *c) { return c->slot_mask + 1; }

// Completes what is due: every call once the connection has ended, else the
// calls past their time-out; resends the UDP calls whose turn has come.
void run_due(rpc_async_client *c) {
  const int64_t now = now_ms(c);
  if (!c->broken && now < c->next_due) return;
  int64_t next = INT64_MAX;
  for (uint32_t i = 0; i < slot_count(c); ++i) {
    call_slot &slot = c->slots[i];
    if (!slot.in_use) continue;
    if (c->broken) {
      finish(c, i, c->ended);
      continue;
    }
    if (now >= slot.deadline) {
      finish(c, i, error_of(RPC_STAT_TIMED_OUT));
      continue;
    }
    if (!c->stream && now >= slot.resend_at) {
      int32_t error_number = 0;
      // a socket that cannot send now leaves the call to its next resend
      send_datagram(c, slot.datagram, slot.datagram_length, &error_number);
      slot.resend_at = now + c->retry_ms;
    }
    if (slot.deadline < next) next = slot.deadline;
    if (!c->stream && slot.resend_at < next) next = slot.resend_at;
  }
  c->next_due = next;
}

void note_due(rpc_async_client *c, int64_t at) {
  if (at < c->next_due) c->next_due = at;
}

// Milliseconds until run_due has work; INT64_MAX with nothing in flight.
int64_t until_due(rpc_async_client *c) {
  if (c->in_flight == 0) return INT64_MAX;
  if (c->broken) return 0;
  const int64_t left = c->next_due - now_ms(c);
  return left > 0 ? left : 0;
}

// The record of a TCP call: its mark, then the header, the procedure, the
// credentials and the arguments, encoded behind what waits to be sent.
bool encode_record(rpc_async_client *c, uint32_t xid, uint32_t procedure, xdr_proc xdr_args, void *args) {
  size_t want = first_room;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!reserve(&c->out, want)) return false;
    uint8_t *record = c->out.data + c->out.end;
    const size_t space = c->out.capacity - c->out.end;
    std::memcpy(record + 4, c->call_header, c->header_length);
    for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(xid >> (24 - 8 * i));
    const size_t body_room = space - 4 - c->header_length;
    xdr_stream xs;
    xdrmem_create(&xs, reinterpret_cast<char *>(record + 4 + c->header_length),
                  body_room > 0x7fffffffu ? 0x7fffffffu : static_cast<uint32_t>(body_room), XDR_OP_ENCODE);
    const bool encoded = xdr_u_long(&xs, &procedure) && c->auth->ops->marshal(c->auth, &xs) && xdr_args(&xs, args);
    const uint32_t body = xs.ops->get_pos(&xs);
    if (xs.ops->destroy) xs.ops->destroy(&xs);
    if (encoded) {
      const uint32_t mark = 0x80000000u | (c->header_length + body);
      for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(mark >> (24 - 8 * i));
      c->out.end += 4 + c->header_length + body;
      return true;
    }
    // out of room, or a filter that fails: the counted size tells which
    const uint32_t size = xdr_sizeof(xdr_args, args);
    if (size == 0 || attempt > 0) return false;
    want = call_overhead + size;
    if (want <= space) return false;
  }
  return false;
}

bool encode_datagram(rpc_async_client *c, call_slot *slot, uint32_t procedure, xdr_proc xdr_args, void *args) {
  if (!slot->datagram) {
    slot->datagram = static_cast<uint8_t *>(os::malloc(UDPMSGSIZE));
    if (!slot->datagram) return false;
  }
  std::memcpy(slot->datagram, c->call_header, c->header_length);
  for (int i = 0; i < 4; ++i) slot->datagram[i] = static_cast<uint8_t>(slot->xid >> (24 - 8 * i));
  xdr_stream xs;
  xdrmem_create(&xs, reinterpret_cast<char *>(slot->datagram), UDPMSGSIZE, XDR_OP_ENCODE);
  const bool encoded = xs.ops->set_pos(&xs, c->header_length) && xdr_u_long(&xs, &procedure) &&
                       c->auth->ops->marshal(c->auth, &xs) && xdr_args(&xs, args);
  slot->datagram_length = xs.ops->get_pos(&xs);
  if (xs.ops->destroy) xs.ops->destroy(&xs);
  return encoded;
}

void release_handle(rpc_async_client *c) {
  if (c->sock != INVALID_SOCKET) os::closesocket(c->sock);
  if (c->slots)
    for (uint32_t i = 0; i < slot_count(c); ++i) os::free(c->slots[i].datagram);
  os::free(c->slots);
  os::free(c->free_slots);
  release(&c->out);
  release(&c->in);
  release(&c->record);
  os::free(c);
}

rpc_async_client *fail_create(rpc_async_client *c, rpc_status status, int32_t error_number) {
  set_createerr(status, error_number);
  if (c) release_handle(c);
  return nullptr;
}

SOCKET open_socket(const sockaddr_in &server, bool stream, int32_t *error_number) {
  SOCKET s = os::socket(server.sin_family, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    *error_number = os::WSAGetLastError();
    return s;
  }
  bool ready;
  if (stream) {
    ready = os::connect(s, reinterpret_cast<const sockaddr *>(&server), sizeof server) != SOCKET_ERROR;
    // calls leave as soon as they are made; holding back a short segment
    // for an acknowledgement only delays them
    const int no_delay = 1;
    if (ready)
      os::setsockopt(s, IPPROTO_TCP, tcp_no_delay_option, reinterpret_cast<const char *>(&no_delay), sizeof no_delay);
  } else {
    ready = bind_socket(s, nullptr) != SOCKET_ERROR;
  }
  u_long non_blocking = 1;
  if (!ready || os::ioctlsocket(s, FIONBIO, &non_blocking) == SOCKET_ERROR) {
    *error_number = os::WSAGetLastError();
    os::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Ends a public routine that ran completions: a destroy one of them asked
// for happens now. Answers whether the handle is gone.
bool leave(rpc_async_client *c) {
  if (c->depth > 0 || c->waiting || !c->destroy_asked) return false;
  clnt_async_destroy(c);
  return true;
}

// Copies a setting's value out to the caller.
template <typename T> int32_t answer(void *info, const T &value) {
  std::memcpy(info, &value, sizeof value);
  return 1;
}

int64_t clamped_ms(const timeval &t) {
  const int64_t ms = milliseconds_of(t);
  return ms < longest_timeout_ms ? ms : longest_timeout_ms;
}

} // namespace

namespace tolvar::client::async {

void break_connection(rpc_async_client *c, rpc_status status, int32_t error_number) {
  if (c->broken) return;
  c->broken = true;
  c->ended = error_of(status, error_number);
  c->out.begin = c->out.end = 0;
}

void take_reply(rpc_async_client *c, const uint8_t *bytes, size_t length) {
  if (length < 4) return;
  const uint32_t xid = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                       static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
  const uint32_t index = xid & c->slot_mask;
  call_slot &slot = c->slots[index];
  // a reply to a call that ended, or to none of ours
  if (!slot.in_use || slot.xid != xid) return;

  xdr_stream xs;
  xdrmem_create(&xs, const_cast<char *>(reinterpret_cast<const char *>(bytes)), static_cast<uint32_t>(length),
                XDR_OP_DECODE);
  rpc_msg reply;
  prepare_reply(&reply, nullptr, nullptr);
  rpc_error error{};
  if (!xdr_replymsg(&xs, &reply)) {
    error.status = RPC_STAT_CANT_DECODE_RES;
  } else {
    reply_to_rpc_error(&reply, &error);
    if (error.status == RPC_STAT_SUCCESS) check_verifier(slot.auth, &reply.reply.accepted.verf, &error);
    if (error.status == RPC_STAT_SUCCESS && slot.results_filter && !slot.results_filter(&xs, slot.results)) {
      // what the filter took before it failed is released here, not leaked
      error.status = RPC_STAT_CANT_DECODE_RES;
      xdr_free(slot.results_filter, slot.results);
    }
  }
  release_reply(&reply);
  if (xs.ops->destroy) xs.ops->destroy(&xs);
  finish(c, index, error);
}

} // namespace tolvar::client::async

TOLVAR_API rpc_async_client *clnt_async_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                               uint32_t protocol, uint32_t max_in_flight) {
  if (!rpc_current_task) return fail_create(nullptr, RPC_STAT_NOT_INITIALIZED, os::WSANOTINITIALISED);
  if (!server_address || max_in_flight > CLNT_ASYNC_MAX_IN_FLIGHT)
    return fail_create(nullptr, RPC_STAT_SYSTEM_ERROR, os::WSAEINVAL);
  if (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)
    return fail_create(nullptr, RPC_STAT_UNKNOWN_PROTO, os::WSAEPFNOSUPPORT);
  const uint32_t bound = max_in_flight ? max_in_flight : CLNT_ASYNC_DEFAULT_IN_FLIGHT;
  if (!find_server_port(server_address, program, version, protocol)) return nullptr;

  auto *c = static_cast<rpc_async_client *>(os::calloc(1, sizeof(rpc_async_client)));
  if (!c) return fail_create(nullptr, RPC_STAT_SYSTEM_ERROR, os::WSAENOBUFS);
  c->sock = INVALID_SOCKET;
  c->stream = protocol == IPPROTO_TCP;
  c->server = *server_address;
  c->clock_tick = os::GetTickCount();
  c->next_due = INT64_MAX;
  c->retry_ms = default_retry_ms;
  c->max_record = default_max_record;
  c->bound = bound;
  while ((1u << c->slot_bits) < bound) ++c->slot_bits;
  c->slot_mask = (1u << c->slot_bits) - 1;
  c->sequence = rpc_next_xid();
  c->slots = static_cast<call_slot *>(os::calloc(slot_count(c), sizeof(call_slot)));
  c->free_slots = static_cast<uint32_t *>(os::calloc(slot_count(c), sizeof(uint32_t)));
  const size_t in_size = c->stream ? stream_in_size : datagram_in_size;
  c->in.data = static_cast<uint8_t *>(os::malloc(in_size));
  if (!c->slots || !c->free_slots || !c->in.data) return fail_create(c, RPC_STAT_SYSTEM_ERROR, os::WSAENOBUFS);
  c->in.capacity = in_size;
  // only the bound's worth of slots is handed out; the rest of the power of
  // two stays unused
  for (uint32_t i = bound; i-- > 0;) c->free_slots[c->free_count++] = i;
  if (!encode_call_header(c->call_header, sizeof c->call_header, program, version, &c->header_length))
    return fail_create(c, RPC_STAT_SYSTEM_ERROR, os::WSAEINVAL);

  int32_t error_number = 0;
  c->sock = open_socket(c->server, c->stream, &error_number);
  if (c->sock == INVALID_SOCKET) return fail_create(c, RPC_STAT_SYSTEM_ERROR, error_number);
  c->auth = authnone_create();
  if (!c->auth) return fail_create(c, RPC_STAT_SYSTEM_ERROR, os::WSAENOBUFS);
  return c;
}

TOLVAR_API rpc_async_client *clnt_async_create_host(const char *host, uint32_t program, uint32_t version,
                                                    const char *protocol, uint32_t max_in_flight) {
  sockaddr_in address;
  uint32_t protocol_number;
  if (!host_address(host, &address) || !protocol_number_of(protocol, &protocol_number)) return nullptr;
  return clnt_async_create(&address, program, version, protocol_number, max_in_flight);
}

TOLVAR_API rpc_status clnt_async_call(rpc_async_client *client, uint32_t procedure, xdr_proc xdr_args, void *args,
                                      xdr_proc xdr_results, void *results, struct timeval timeout,
                                      rpc_async_done_fn done, void *context, uint32_t *call_id) {
  rpc_async_client *c = client;
  if (!c) return RPC_STAT_INVALID_CLIENT;
  if (!done) return refuse(c, RPC_STAT_INVALID_CLIENT, os::WSAEINVAL);
  if (c->broken) return refuse(c, c->ended.status, c->ended.error_number);
  if (!xdr_args) return refuse(c, RPC_STAT_CANT_ENCODE_ARGS, 0);
  if (c->free_count == 0) return refuse(c, RPC_STAT_CANT_SEND, os::WSAEWOULDBLOCK);

  const uint32_t index = c->free_slots[--c->free_count];
  call_slot &slot = c->slots[index];
  slot.xid = ++c->sequence << c->slot_bits | index;
  const bool encoded = c->stream ? encode_record(c, slot.xid, procedure, xdr_args, args)
                                 : encode_datagram(c, &slot, procedure, xdr_args, args);
  if (!encoded) {
    c->free_slots[c->free_count++] = index;
    return refuse(c, RPC_STAT_CANT_ENCODE_ARGS, 0);
  }
  const int64_t now = now_ms(c);
  slot.in_use = true;
  slot.deadline = now + clamped_ms(timeout);
  slot.resend_at = now + c->retry_ms;
  slot.results_filter = xdr_results;
  slot.results = results;
  slot.auth = c->auth;
  slot.done = done;
  slot.context = context;
  ++c->in_flight;

  int32_t error_number = 0;
  // A call that a completion starts joins the records the wait sends when
  // the replies at hand have been taken: one send for the lot.
  const bool sent = c->stream ? c->waiting || send_queued(c, &error_number)
                              : send_datagram(c, slot.datagram, slot.datagram_length, &error_number);
  if (!sent) {
    free_slot(c, index);
    if (c->stream) break_connection(c, RPC_STAT_CANT_SEND, error_number);
    return refuse(c, RPC_STAT_CANT_SEND, error_number);
  }
  note_due(c, c->stream ? slot.deadline : slot.resend_at < slot.deadline ? slot.resend_at : slot.deadline);
  if (call_id) *call_id = slot.xid;
  return RPC_STAT_SUCCESS;
}

TOLVAR_API int32_t clnt_async_wait(rpc_async_client *client, struct timeval timeout) {
  rpc_async_client *c = client;
  if (!c) return -1;
  if (c->waiting || c->depth > 0) {
    refuse(c, RPC_STAT_BLOCKING_CALL, os::WSAEINPROGRESS);
    return -1;
  }
  c->waiting = true;
  uint64_t completed = 0;
  // completions are counted as the slots they free
  auto run = [&](auto step) {
    const uint32_t before = c->in_flight;
    step();
    if (c->in_flight < before) completed += before - c->in_flight;
  };
  const int64_t limit = now_ms(c) + milliseconds_of(timeout);
  int32_t answer = 0;
  for (;;) {
    run([&] { run_due(c); });
    if (c->in_flight == 0 && !c->out.pending()) break;
    const int64_t now = now_ms(c);
    int64_t wait = completed > 0 ? 0 : limit - now;
    const int64_t due = until_due(c);
    if (due < wait) wait = due;
    if (wait < 0) wait = 0;
    os::socket_list readable{1, {c->sock}};
    os::socket_list writable{1, {c->sock}};
    const bool sending = c->out.pending();
    const timeval span = wait_of(wait);
    bool cancelled;
    const int ready = cancellable(
        &cancelled, [&] { return os::select(0, &readable, sending ? &writable : nullptr, nullptr, &span); });
    if (cancelled) {
      if (completed == 0) {
        refuse(c, RPC_STAT_INTERRUPTED, ready == SOCKET_ERROR ? os::WSAGetLastError() : 0);
        answer = -1;
      }
      break;
    }
    if (ready == SOCKET_ERROR) {
      const int error = os::WSAGetLastError();
      if (error == os::WSAEINTR) continue;
      break_connection(c, RPC_STAT_CANT_RECV, error);
      continue;
    }
    if (ready > 0) {
      int32_t error_number = 0;
      if (sending && os::WSAFDIsSet(c->sock, &writable) && !send_queued(c, &error_number))
        break_connection(c, RPC_STAT_CANT_SEND, error_number);
      if (os::WSAFDIsSet(c->sock, &readable)) {
        if (c->stream) {
          run([&] {
            if (!receive_records(c, &error_number)) break_connection(c, RPC_STAT_CANT_RECV, error_number);
          });
        } else {
          run([&] { receive_datagrams(c); });
        }
      }
      if (c->out.pending() && !send_queued(c, &error_number)) break_connection(c, RPC_STAT_CANT_SEND, error_number);
      if (completed > 0 && !c->broken) {
        run([&] { run_due(c); });
        break;
      }
      continue;
    }
    if (completed > 0) break;
    if (now_ms(c) >= limit) {
      run([&] { run_due(c); });
      break;
    }
  }
  // what completions queued leaves now; what the socket does not take
  // waits for the next wait
  int32_t error_number = 0;
  if (c->stream && c->out.pending() && !send_queued(c, &error_number))
    break_connection(c, RPC_STAT_CANT_SEND, error_number);
  c->waiting = false;
  if (answer == 0) answer = completed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(completed);
  leave(c);
  return answer;
}

TOLVAR_API int32_t clnt_async_cancel(rpc_async_client *client, uint32_t call_id) {
  rpc_async_client *c = client;
  if (!c) return 0;
  const uint32_t index = call_id & c->slot_mask;
  if (!c->slots[index].in_use || c->slots[index].xid != call_id) return 0;
  finish(c, index, error_of(RPC_STAT_CANCELLED));
  leave(c);
  return 1;
}

TOLVAR_API int32_t clnt_async_control(rpc_async_client *client, uint32_t request, void *info) {
  rpc_async_client *c = client;
  if (!c || !info) return 0;
  switch (request) {
  case CLNT_GET_SERVER_ADDR:
    return answer(info, c->server);
  case CLNT_GET_SOCKET:
    return answer(info, c->sock);
  case CLNT_SET_RETRY_TIMEOUT:
  case CLNT_GET_RETRY_TIMEOUT: {
    if (c->stream) return 0;
    if (request == CLNT_GET_RETRY_TIMEOUT) {
      const timeval t = wait_of(c->retry_ms);
      return answer(info, t);
    }
    timeval t;
    std::memcpy(&t, info, sizeof t);
    // a zero interval would resend on every turn
    c->retry_ms = clamped_ms(t) > 0 ? clamped_ms(t) : 1;
    return 1;
  }
  case CLNT_ASYNC_GET_IN_FLIGHT:
    return answer(info, c->in_flight);
  case CLNT_ASYNC_GET_IN_FLIGHT_BOUND:
    return answer(info, c->bound);
  case CLNT_ASYNC_GET_NEXT_WAIT: {
    timeval t{-1, -1};
    if (c->out.pending())
      t = timeval{0, 0};
    else if (c->in_flight > 0)
      t = wait_of(until_due(c));
    return answer(info, t);
  }
  case CLNT_ASYNC_SET_AUTH: {
    auth_handle *auth;
    std::memcpy(&auth, info, sizeof auth);
    if (!auth) return 0;
    c->auth = auth;
    return 1;
  }
  case CLNT_ASYNC_GET_AUTH:
    return answer(info, c->auth);
  case CLNT_ASYNC_SET_MAX_RECORD: {
    uint32_t n;
    std::memcpy(&n, info, sizeof n);
    if (n < 4 || n > 0x7fffffffu) return 0;
    c->max_record = n;
    return 1;
  }
  case CLNT_ASYNC_GET_MAX_RECORD:
    return answer(info, c->max_record);
  default:
    return 0;
  }
}

TOLVAR_API void clnt_async_geterr(rpc_async_client *client, rpc_error *error) {
  if (!error) return;
  *error = client ? client->error : invalid_client_error;
}

TOLVAR_API void clnt_async_destroy(rpc_async_client *client) {
  rpc_async_client *c = client;
  if (!c) return;
  if (c->depth > 0 || c->waiting) {
    c->destroy_asked = true;
    return;
  }
  // calls that completions start from here on are refused; calls of a
  // connection that has ended already keep its status
  break_connection(c, RPC_STAT_CANCELLED, 0);
  ++c->depth;
  for (uint32_t i = 0; i < slot_count(c); ++i)
    if (c->slots[i].in_use) finish(c, i, c->ended);
  --c->depth;
  release_handle(c);
}
