// The asynchronous client handle: a table of calls in flight, whose slot
// index is the low bits of each call's transaction id, over one TCP
// connection (a queue of bytes to send and a reader of reply records) or one
// UDP socket (a kept datagram per call, resent on a cadence).
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/handle.hpp"
#include "tolvar/async.h"

namespace tolvar::client::async {

struct call_slot {
  bool in_use;
  uint32_t xid;
  int64_t deadline;  // on the handle's clock
  int64_t resend_at; // UDP: when the datagram goes out again
  xdr_proc results_filter;
  void *results;
  auth_handle *auth; // the credentials it went with, which check the verifier
  rpc_async_done_fn done;
  void *context;
  uint8_t *datagram; // UDP: the encoded call, kept for resends
  uint32_t datagram_length;
};

// Bytes held between a producer and the socket: [begin, end) of capacity.
struct byte_queue {
  uint8_t *data;
  size_t begin, end, capacity;
  bool pending() const { return begin < end; }
};

} // namespace tolvar::client::async

struct rpc_async_client {
  SOCKET sock;
  bool stream; // TCP; otherwise UDP
  sockaddr_in server;
  auth_handle *auth;
  uint8_t call_header[24]; // the xid's four bytes are rewritten per call
  uint32_t header_length;
  uint32_t clock_tick; // the tick count when the clock was last read
  int64_t clock_ms;    // the handle's clock: milliseconds since its creation

  tolvar::client::async::call_slot *slots;
  uint32_t slot_mask; // slots hold slot_mask + 1 entries, a power of two
  uint32_t slot_bits;
  uint32_t *free_slots; // a stack of free slot indexes
  uint32_t free_count;
  uint32_t bound, in_flight;
  uint32_t sequence; // the high bits of the next transaction id
  int64_t next_due;  // no call times out or is resent before this

  rpc_error error; // of the last refused start or wait
  bool broken;     // the connection ended: every call completes with `ended`
  rpc_error ended;
  int64_t retry_ms; // UDP resend interval
  uint32_t max_record;

  tolvar::client::async::byte_queue out; // TCP: records waiting for the socket
  tolvar::client::async::byte_queue in;  // received bytes not yet taken
  // TCP: a record that did not fit `in`, gathered here fragment by fragment
  tolvar::client::async::byte_queue record;
  uint32_t fragment_left;
  bool in_fragment, last_fragment;

  int depth;    // completions running
  bool waiting; // inside clnt_async_wait
  bool destroy_asked;
};

namespace tolvar::client::async {

// Reads the handle's clock, which follows the wrapping tick count as long as
// it is read once a day.
inline int64_t now_ms(rpc_async_client *c) {
  const uint32_t tick = os::GetTickCount();
  c->clock_ms += static_cast<uint32_t>(tick - c->clock_tick);
  c->clock_tick = tick;
  return c->clock_ms;
}

// Hands one received reply (a whole record or datagram) to its call.
void take_reply(rpc_async_client *c, const uint8_t *bytes, size_t length);

// Ends the connection: the calls in flight complete with status and the
// error number at the next wait; no call starts after.
void break_connection(rpc_async_client *c, rpc_status status, int32_t error_number);

// The socket side, in async_io.cpp. Each answers false (with *error_number)
// when the socket failed, true otherwise, including when it would block.

// Sends from the queue of records as far as the socket takes them.
bool send_queued(rpc_async_client *c, int32_t *error_number);
// Reads what the connection has, handing each whole reply record to
// take_reply. A record longer than max_record fails with WSAEMSGSIZE, a
// closed connection with WSAECONNRESET.
bool receive_records(rpc_async_client *c, int32_t *error_number);
// Sends one call datagram to the server.
bool send_datagram(rpc_async_client *c, const uint8_t *bytes, uint32_t length, int32_t *error_number);
// Reads the datagrams waiting, handing those from the server to take_reply.
void receive_datagrams(rpc_async_client *c);
// Makes room for `more` bytes behind the queue's end; false without memory.
bool reserve(byte_queue *q, size_t more);
void release(byte_queue *q);

} // namespace tolvar::client::async
