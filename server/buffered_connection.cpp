// Connections that never block the loop: records assembled from what has
// arrived, replies kept until the socket takes them, deadlines the loop
// checks.
//
// Input is kept as complete records followed by the one being assembled.
// Each record is kept as one last fragment (a header unit, then its data,
// whatever fragments it came in), so that a record of tiny fragments costs
// its data and one unit, and the record stream reads it as any other.
#include "server/buffered_connection.hpp"

#include <atomic>
#include <cstring>

#include "runtime/report.hpp"
#include "runtime/task.hpp"
#include "server/socket_set.hpp"
#include "server/window_serving.hpp"
#include "xdr/record_framer.hpp"

namespace os = tolvar::os;

namespace tolvar::server {

DWORD stall_limit_ms = 40000;

struct buffered_connection {
  xprt_handle *xprt;
  connection_pipe *pipe;

  char *in;
  uint32_t in_size, in_used;
  uint32_t in_given;  // bytes the record stream has read
  uint32_t complete;  // bytes of complete records
  uint32_t record_at; // header unit of the record being assembled
  bool record_open;
  bool peer_closed;
  xdr::record_framer framer; // of what has arrived; bounds the record
  DWORD input_since;         // last byte of a started record

  char *out;
  uint32_t out_size, out_sent, out_used;
  DWORD output_since;         // last byte the peer took of unsent replies
  xdr::record_framer replies; // of what the record stream wrote: where a reply ends

  bool lent;
  bool watched;      // in the loop's list: a started record or unsent replies
  bool write_hooked; // hooked to the hidden window for FD_WRITE
  buffered_connection *prev, *next;
};

namespace {

constexpr int reads_per_turn = 4;
constexpr uint32_t read_block = 16384;
constexpr uint32_t kept_when_idle = 65536;

buffered_connection *watched_head;

bool would_block() { return os::WSAGetLastError() == os::WSAEWOULDBLOCK; }

bool has_deadline(const buffered_connection *c) { return c->framer.started || c->out_used > c->out_sent; }

// A moment after now (a send made progress after the walk took the time)
// has nothing elapsed, rather than nearly 2^32 ms.
DWORD remaining(DWORD since, DWORD now) {
  DWORD elapsed = int32_t(now - since) > 0 ? now - since : 0;
  return elapsed >= stall_limit_ms ? 0 : stall_limit_ms - elapsed;
}

// Milliseconds until the connection dies if nothing moves.
DWORD time_left(const buffered_connection *c, DWORD now) {
  DWORD left = 0xFFFFFFFFu;
  if (c->framer.started) left = remaining(c->input_since, now);
  if (c->out_used > c->out_sent) {
    DWORD output = remaining(c->output_since, now);
    if (output < left) left = output;
  }
  return left;
}

void update_watch(buffered_connection *c) {
  library_lock lock;
  bool wants = has_deadline(c);
  if (wants == c->watched) return;
  c->watched = wants;
  if (wants) {
    c->prev = nullptr;
    c->next = watched_head;
    if (watched_head) watched_head->prev = c;
    watched_head = c;
    return;
  }
  if (c->prev)
    c->prev->next = c->next;
  else
    watched_head = c->next;
  if (c->next) c->next->prev = c->prev;
  c->prev = c->next = nullptr;
}

bool flush(buffered_connection *c);

// Served from the program's message loop, the socket's FD_WRITE tells when
// waiting replies can leave; it is asked for only while some wait, since a
// connected socket reports it as soon as it is hooked. False when a send
// failed.
bool update_write_hook(buffered_connection *c) {
  rpc_task *task = rpc_current_task;
  if (c->write_hooked == (c->out_used > c->out_sent) || !task || !task->hidden_window) return true;
  return buffered_hook(c, task->hidden_window);
}

// What all connections hold of their input and output areas together.
std::atomic<uint64_t> held_bytes{0};

uint64_t budget() {
  rpc_task *task = rpc_current_task;
  return task && task->buffered_budget ? task->buffered_budget : default_buffered_budget;
}

// Grows an area to hold needed bytes, within what the budget has left: the
// connection that asks for more than is left is the one that fails.
bool grow(char **buffer, uint32_t *size, uint64_t needed) {
  if (needed <= *size) return true;
  uint64_t want = *size ? uint64_t(*size) * 2 : 4096;
  if (want < needed) want = needed;
  const uint64_t limit = budget();
  // no slack when the budget is tight
  if (held_bytes.load() + (want - *size) > limit) want = needed;
  if (want > UINT32_MAX) return false;
  if (held_bytes.fetch_add(want - *size) + (want - *size) > limit) {
    held_bytes -= want - *size;
    return false;
  }
  auto *bigger = static_cast<char *>(os::realloc(*buffer, size_t(want)));
  if (!bigger) {
    held_bytes -= want - *size;
    return false;
  }
  *buffer = bigger;
  *size = uint32_t(want);
  return true;
}

void release(char **buffer, uint32_t *size) {
  held_bytes -= *size;
  os::free(*buffer);
  *buffer = nullptr;
  *size = 0;
}

void put_unit(char *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = char(value >> (24 - 8 * i));
}

bool open_record(buffered_connection *c) {
  if (c->record_open) return true;
  if (!grow(&c->in, &c->in_size, uint64_t(c->in_used) + 4)) return false;
  c->record_at = c->in_used;
  c->in_used += 4;
  c->record_open = true;
  return true;
}

bool assemble(buffered_connection *c, const char *at, const char *end) {
  for (;;) {
    const char *data = nullptr;
    uint32_t length = 0;
    switch (c->framer.step(at, end, &data, &length)) {
    case xdr::frame_step::more:
      return true;
    case xdr::frame_step::fault:
      return false;
    case xdr::frame_step::data:
      if (!open_record(c)) return false;
      if (!grow(&c->in, &c->in_size, uint64_t(c->in_used) + length)) return false;
      std::memcpy(c->in + c->in_used, data, length);
      c->in_used += length;
      break;
    case xdr::frame_step::record_end:
      if (!open_record(c)) return false;
      put_unit(c->in + c->record_at, xdr::fragment_header(c->in_used - c->record_at - 4, true));
      c->complete = c->in_used;
      c->record_open = false;
      break;
    }
  }
}

// Drops what the record stream has read, and a large area once it is empty.
void compact_input(buffered_connection *c) {
  if (c->in_given == 0) return;
  std::memmove(c->in, c->in + c->in_given, c->in_used - c->in_given);
  c->in_used -= c->in_given;
  c->complete -= c->in_given;
  if (c->record_open) c->record_at -= c->in_given;
  c->in_given = 0;
  if (c->in_used == 0 && c->in_size > kept_when_idle) release(&c->in, &c->in_size);
}

// Sends what waits: false when the connection failed.
bool flush(buffered_connection *c) {
  while (c->out_sent < c->out_used) {
    int sent = pipe_send(c->pipe, c->out + c->out_sent, int(c->out_used - c->out_sent));
    if (sent > 0) {
      c->out_sent += uint32_t(sent);
      c->output_since = os::GetTickCount();
      continue;
    }
    if (sent < 0 && would_block()) return true;
    return false;
  }
  c->out_sent = c->out_used = 0;
  if (c->out_size > kept_when_idle) release(&c->out, &c->out_size);
  return update_write_hook(c);
}

// Walks the served connections that have a deadline: the time until the
// nearest in *nearest, and the sockets with unsent replies added to the
// write list (up to room; none without a list). False when none has one.
bool walk_deadlines(os::socket_list *write_list, uint32_t room, DWORD *nearest) {
  library_lock lock;
  DWORD now = os::GetTickCount();
  *nearest = 0xFFFFFFFFu;
  bool any = false;
  for (buffered_connection *c = watched_head; c; c = c->next) {
    if (c->lent) continue;
    if (write_list && c->out_used > c->out_sent && write_list->count < room)
      write_list->sockets[write_list->count++] = c->xprt->xp_socket;
    DWORD left = time_left(c, now);
    if (left < *nearest) *nearest = left;
    any = true;
  }
  return any;
}

} // namespace

buffered_connection *buffered_create(xprt_handle *xprt, connection_pipe *pipe, uint32_t record_limit) {
  auto *c = static_cast<buffered_connection *>(os::calloc(1, sizeof(buffered_connection)));
  if (!c) return nullptr;
  c->xprt = xprt;
  c->pipe = pipe;
  c->framer.record_limit = record_limit;
  pipe_set_nonblocking(pipe, true);
  return c;
}

void buffered_destroy(buffered_connection *c) {
  if (!c) return;
  c->framer = xdr::record_framer{};
  c->out_used = c->out_sent = 0;
  update_watch(c);
  release(&c->in, &c->in_size);
  release(&c->out, &c->out_size);
  os::free(c);
}

int32_t buffered_take(buffered_connection *c, char *buffer, int32_t length) {
  uint32_t left = c->complete - c->in_given;
  if (left == 0 || length <= 0) return -1;
  uint32_t n = left < uint32_t(length) ? left : uint32_t(length);
  std::memcpy(buffer, c->in + c->in_given, n);
  c->in_given += n;
  return int32_t(n);
}

bool buffered_has_record(const buffered_connection *c) { return c->complete > c->in_given; }

bool buffered_peer_closed(const buffered_connection *c) { return c->peer_closed; }

bool buffered_fill(buffered_connection *c) {
  compact_input(c);
  if (!flush(c)) return false;
  char block[read_block];
  bool alive = true;
  for (int reads = 0; reads < reads_per_turn && !c->peer_closed; ++reads) {
    int got = pipe_receive(c->pipe, block, int(sizeof block));
    if (got == 0) {
      c->peer_closed = true;
      break;
    }
    if (got < 0) {
      alive = would_block();
      break;
    }
    c->input_since = os::GetTickCount();
    if (!assemble(c, block, block + got)) {
      alive = false;
      break;
    }
    if (uint32_t(got) < sizeof block) break;
  }
  update_watch(c);
  return alive;
}

// Steps the framer of the replies over bytes written: true when they began a
// reply, that is when the previous write ended one.
bool follow_replies(xdr::record_framer &replies, const char *bytes, int32_t length) {
  bool starts = !replies.started;
  const char *at = bytes, *end = bytes + length;
  for (;;) {
    const char *data;
    uint32_t n;
    xdr::frame_step step = replies.step(at, end, &data, &n);
    if (step == xdr::frame_step::more) return starts;
    // only the record stream writes here; should its framing ever look
    // broken, follow the next write afresh
    if (step == xdr::frame_step::fault) {
      replies = xdr::record_framer{};
      return starts;
    }
  }
}

bool buffered_write(buffered_connection *c, const char *bytes, int32_t length) {
  const bool starts_reply = follow_replies(c->replies, bytes, length);
  if (c->out_used == c->out_sent) {
    c->out_used = c->out_sent = 0;
    while (length > 0) {
      int sent = pipe_send(c->pipe, bytes, length);
      if (sent > 0) {
        bytes += sent;
        length -= sent;
        continue;
      }
      if (sent < 0 && would_block()) break;
      return false;
    }
    if (length == 0) return true;
    c->output_since = os::GetTickCount();
  }
  if (c->out_sent > 0) {
    std::memmove(c->out, c->out + c->out_sent, c->out_used - c->out_sent);
    c->out_used -= c->out_sent;
    c->out_sent = 0;
  }
  // A reply is taken whole, whatever its size: its peer may be reading it
  // now. What piles up behind one that waits is bounded: a peer that calls
  // and never reads cannot make the replies grow without end.
  if (starts_reply && c->out_used > unsent_limit) return false;
  if (!grow(&c->out, &c->out_size, uint64_t(c->out_used) + uint32_t(length))) return false;
  std::memcpy(c->out + c->out_used, bytes, size_t(length));
  c->out_used += uint32_t(length);
  update_watch(c);
  return update_write_hook(c);
}

bool buffered_hook(buffered_connection *c, HWND window) {
  bool unsent = c->out_used > c->out_sent;
  c->write_hooked = unsent;
  hook_socket(c->xprt->xp_socket, window, unsent);
  return !unsent || flush(c);
}

bool buffered_unsent(const buffered_connection *c) { return c->out_used > c->out_sent; }

bool buffered_has_deadline(const buffered_connection *c) { return has_deadline(c); }

void buffered_lend(buffered_connection *c, bool lent) { c->lent = lent; }

bool buffered_prepare(os::socket_list *write_list, uint32_t room, timeval *wait) {
  write_list->count = 0;
  DWORD nearest;
  if (!walk_deadlines(write_list, room, &nearest)) return false;
  wait->tv_sec = long(nearest / 1000);
  wait->tv_usec = long(nearest % 1000) * 1000;
  return true;
}

bool buffered_next_deadline(DWORD *left) { return walk_deadlines(nullptr, 0, left); }

void buffered_serve(const os::socket_list *writable) {
  enum { batch = 64 };
  xprt_handle *doomed[batch];
  int count;
  do {
    count = 0;
    {
      library_lock lock;
      DWORD now = os::GetTickCount();
      for (buffered_connection *c = watched_head; c && count < batch; c = c->next) {
        if (c->lent) continue;
        bool ready = false;
        for (uint32_t i = 0; writable && i < writable->count && !ready; ++i)
          ready = writable->sockets[i] == c->xprt->xp_socket;
        if ((ready && !flush(c)) || time_left(c, now) == 0) doomed[count++] = c->xprt;
      }
    }
    for (int i = 0; i < count; ++i) svc_destroy(doomed[i]);
    // what the flushes left unsent changes the watch only after the walk
  } while (count == batch);
  library_lock lock;
  for (buffered_connection *c = watched_head, *next; c; c = next) {
    next = c->next;
    if (!c->lent) update_watch(c);
  }
}

} // namespace tolvar::server
