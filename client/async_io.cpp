// The socket side of the asynchronous handle, and all of it: the socket is
// non-blocking, so each routine does what the socket takes now and leaves
// the rest for the next readiness.
//
// Reply records are taken where they lie in the receive buffer whenever
// they fit it, so a reply costs no copy before its results are decoded; only
// records longer than the buffer are gathered aside.
#include <climits>
#include <cstring>

#include "client/async.hpp"

namespace tolvar::client::async {

namespace {

// Reads of one turn: enough to empty any socket buffer, bounded so that a
// peer that never stops sending cannot keep the wait from returning.
constexpr int reads_per_turn = 64;

uint32_t word_at(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// Takes the whole records in the receive buffer and keeps the part of the
// last one that has not all come. False (with *error_number) for a record
// past the bound or without memory to gather it.
bool take_records(rpc_async_client *c, int32_t *error_number) {
  byte_queue &in = c->in;
  while (!c->broken) {
    size_t available = in.end - in.begin;
    if (!c->in_fragment) {
      if (available < 4) break;
      const uint32_t mark = word_at(in.data + in.begin);
      const bool last = (mark & 0x80000000u) != 0;
      const uint32_t length = mark & 0x7fffffffu;
      if (length > c->max_record || c->record.end + length > c->max_record) {
        *error_number = os::WSAEMSGSIZE;
        return false;
      }
      if (c->record.end == 0 && last) {
        if (available - 4 >= length) {
          in.begin += 4;
          const uint8_t *record = in.data + in.begin;
          in.begin += length;
          take_reply(c, record, length);
          continue;
        }
        // a one-fragment record that fits the buffer: wait for it in place
        if (length + 4 <= in.capacity) break;
      }
      in.begin += 4;
      available -= 4;
      c->in_fragment = true;
      c->fragment_left = length;
      c->last_fragment = last;
    }
    const size_t n = available < c->fragment_left ? available : c->fragment_left;
    if (!reserve(&c->record, n)) {
      *error_number = os::WSAENOBUFS;
      return false;
    }
    std::memcpy(c->record.data + c->record.end, in.data + in.begin, n);
    c->record.end += n;
    in.begin += n;
    c->fragment_left -= static_cast<uint32_t>(n);
    if (c->fragment_left > 0) break;
    c->in_fragment = false;
    if (c->last_fragment) {
      const size_t length = c->record.end;
      c->record.end = 0;
      take_reply(c, c->record.data, length);
    }
  }
  if (in.begin > 0) {
    std::memmove(in.data, in.data + in.begin, in.end - in.begin);
    in.end -= in.begin;
    in.begin = 0;
  }
  return true;
}

bool from_server(const rpc_async_client *c, const sockaddr_in &from) {
  return from.sin_addr.s_addr == c->server.sin_addr.s_addr && from.sin_port == c->server.sin_port;
}

int clamp_int(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

} // namespace

bool reserve(byte_queue *q, size_t more) {
  if (q->begin > 0 && q->begin == q->end) q->begin = q->end = 0;
  if (q->end + more <= q->capacity) return true;
  if (q->begin > 0) {
    std::memmove(q->data, q->data + q->begin, q->end - q->begin);
    q->end -= q->begin;
    q->begin = 0;
    if (q->end + more <= q->capacity) return true;
  }
  size_t capacity = q->capacity ? q->capacity : 4096;
  while (capacity < q->end + more) capacity *= 2;
  auto *grown = static_cast<uint8_t *>(os::realloc(q->data, capacity));
  if (!grown) return false;
  q->data = grown;
  q->capacity = capacity;
  return true;
}

void release(byte_queue *q) {
  os::free(q->data);
  *q = byte_queue{};
}

bool send_queued(rpc_async_client *c, int32_t *error_number) {
  byte_queue &out = c->out;
  while (out.pending()) {
    const int sent =
        os::send(c->sock, reinterpret_cast<const char *>(out.data + out.begin), clamp_int(out.end - out.begin), 0);
    if (sent == SOCKET_ERROR) {
      const int error = os::WSAGetLastError();
      if (error == os::WSAEINTR) continue;
      if (error == os::WSAEWOULDBLOCK) return true;
      *error_number = error;
      return false;
    }
    out.begin += static_cast<size_t>(sent);
  }
  out.begin = out.end = 0;
  return true;
}

bool receive_records(rpc_async_client *c, int32_t *error_number) {
  byte_queue &in = c->in;
  for (int turn = 0; turn < reads_per_turn && !c->broken; ++turn) {
    const size_t room = in.capacity - in.end;
    const int got = os::recv(c->sock, reinterpret_cast<char *>(in.data + in.end), clamp_int(room), 0);
    if (got == SOCKET_ERROR) {
      const int error = os::WSAGetLastError();
      if (error == os::WSAEINTR) continue;
      if (error == os::WSAEWOULDBLOCK) return true;
      *error_number = error;
      return false;
    }
    if (got == 0) {
      *error_number = os::WSAECONNRESET;
      return false;
    }
    in.end += static_cast<size_t>(got);
    if (!take_records(c, error_number)) return false;
    // a read that did not fill the room has emptied the socket
    if (static_cast<size_t>(got) < room) return true;
  }
  return true;
}

bool send_datagram(rpc_async_client *c, const uint8_t *bytes, uint32_t length, int32_t *error_number) {
  for (;;) {
    const int sent = os::sendto(c->sock, reinterpret_cast<const char *>(bytes), static_cast<int>(length), 0,
                                reinterpret_cast<const sockaddr *>(&c->server), sizeof c->server);
    if (sent != SOCKET_ERROR) return true;
    const int error = os::WSAGetLastError();
    if (error == os::WSAEINTR) continue;
    // a full socket buffer drops the datagram as the network could: the
    // resend cadence sends it again
    if (error == os::WSAEWOULDBLOCK || error == os::WSAENOBUFS) return true;
    *error_number = error;
    return false;
  }
}

void receive_datagrams(rpc_async_client *c) {
  for (int turn = 0; turn < reads_per_turn; ++turn) {
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    int from_length = sizeof from;
    const int got = os::recvfrom(c->sock, reinterpret_cast<char *>(c->in.data), clamp_int(c->in.capacity), 0,
                                 reinterpret_cast<sockaddr *>(&from), &from_length);
    if (got == SOCKET_ERROR) {
      const int error = os::WSAGetLastError();
      // a cut datagram is no reply; a reset is an earlier datagram's
      // refusal (Windows reports it on the next receive); both leave the
      // calls to their resends and time-outs
      if (error == os::WSAEINTR || error == os::WSAEMSGSIZE || error == os::WSAECONNRESET) continue;
      return;
    }
    // a stranger's datagram is dropped unread
    if (from_server(c, from)) take_reply(c, c->in.data, static_cast<size_t>(got));
  }
}

} // namespace tolvar::client::async
