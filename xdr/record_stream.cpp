// The record-marking stream: filters over a byte stream framed as records of
// fragments (xdr/record_framer.hpp), whose rules every read obeys. One block
// holds the output area and, behind it, the input area.
#include <cstring>

#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "xdr/allocation.hpp"
#include "xdr/record_framer.hpp"
#include "xdr/stream_kinds.hpp"
#include "xdr/unit.hpp"

namespace tolvar::xdr {
namespace {

constexpr uint32_t default_buffer_size = 4000;
constexpr uint32_t smallest_buffer_size = 100;
// Fragment lengths are 31 bits; keep the areas (and their sum) well inside.
constexpr uint32_t largest_buffer_size = 0x3FFFFFF0u;

struct xdrrec_state {
  void *handle;
  char *buffer;
  xdrrec_write_fn write_fn;
  char *out_start;
  char *out_next;
  char *out_end;
  char *frag_header;
  int32_t frag_flushed;
  xdrrec_read_fn read_fn;
  uint32_t in_size;
  char *in_start;
  char *in_next;
  char *in_end;
  record_framer framer;    // of the input
  record_gather_fn gather; // null: items are copied through the areas
  uint32_t send_size;
  uint32_t recv_size;
};

inline xdrrec_state *state_of(const xdr_stream *xdrs) { return static_cast<xdrrec_state *>(xdrs->private_data); }

inline uint32_t buffered(const xdrrec_state *s) { return static_cast<uint32_t>(s->in_end - s->in_next); }

// ---- output ----

// Sends everything in the output area, closing the fragment being built.
bool flush_out(xdrrec_state *s, bool last) {
  uint32_t length = static_cast<uint32_t>(s->out_next - s->frag_header - 4);
  store_unit(s->frag_header, fragment_header(length, last));
  int32_t count = static_cast<int32_t>(s->out_next - s->out_start);
  if (s->write_fn(s->handle, s->out_start, count) != count) return false;
  s->frag_header = s->out_start;
  s->out_next = s->out_start + 4;
  return true;
}

int32_t put_long(xdr_stream *xdrs, const int32_t *value) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return 0;
  if (s->out_end - s->out_next < 4) {
    s->frag_flushed = 1;
    if (!flush_out(s, false)) return 0;
  }
  store_unit(s->out_next, static_cast<uint32_t>(*value));
  s->out_next += 4;
  return 1;
}

// The largest fragment a direct write makes; fragment lengths are 31 bits.
constexpr uint32_t largest_direct_fragment = 1u << 30;

// The end of a directly sent item that is copied into the output area
// instead: the record's last fragment then always carries data, since some
// readers (libnfs among them) take an empty last fragment for no record.
constexpr uint32_t direct_tail = 64;

// Sends what the output area holds and the item after it, as one fragment
// (a few for items beyond a gigabyte), straight from the caller's memory;
// the item's last direct_tail bytes stay in the area.
bool put_direct(xdrrec_state *s, const char *item, uint32_t count) {
  const char *tail = item + count - direct_tail;
  count -= direct_tail;
  while (count > 0) {
    uint32_t held = static_cast<uint32_t>(s->out_next - s->frag_header - 4);
    uint32_t part = count < largest_direct_fragment ? count : largest_direct_fragment;
    store_unit(s->frag_header, fragment_header(held + part, false));
    os::send_buffer buffers[2] = {{static_cast<u_long>(s->out_next - s->out_start), s->out_start},
                                  {part, const_cast<char *>(item)}};
    int64_t total = int64_t(buffers[0].len) + part;
    if (s->gather(s->handle, buffers, 2) != total) return false;
    s->frag_flushed = 1;
    s->frag_header = s->out_start;
    s->out_next = s->out_start + 4;
    item += part;
    count -= part;
  }
  std::memcpy(s->out_next, tail, direct_tail);
  s->out_next += direct_tail;
  return true;
}

int32_t put_bytes(xdr_stream *xdrs, const char *buffer, uint32_t count) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return 0;
  if (s->gather && count > direct_tail && count > static_cast<uint32_t>(s->out_end - s->out_next))
    return put_direct(s, buffer, count);
  while (count > 0) {
    uint32_t room = static_cast<uint32_t>(s->out_end - s->out_next);
    uint32_t n = count < room ? count : room;
    std::memcpy(s->out_next, buffer, n);
    s->out_next += n;
    buffer += n;
    count -= n;
    if (s->out_next == s->out_end) {
      s->frag_flushed = 1;
      if (!flush_out(s, false)) return 0;
    }
  }
  return 1;
}

// ---- input ----

// Reads the next block from the connection into the empty input area, at
// the same offset modulo 4 as in the byte stream, so that units of
// well-formed fragments stay aligned. A zero-byte answer counts as the end
// of the stream: retrying it could spin for ever.
bool refill(xdrrec_state *s) {
  uint32_t k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s->in_end) & 3);
  char *at = s->in_start + k;
  int32_t room = static_cast<int32_t>(s->in_size - k);
  int32_t got = s->read_fn(s->handle, at, room);
  if (got <= 0 || got > room) return false;
  s->in_next = at;
  s->in_end = at + got;
  return true;
}

// Reads count bytes of the connection straight into `to`, then leaves the
// empty input area where the stream's position puts it modulo 4.
bool read_direct(xdrrec_state *s, char *to, uint32_t count) {
  uintptr_t position = reinterpret_cast<uintptr_t>(s->in_end) + count;
  while (count > 0) {
    int32_t want = count < largest_direct_fragment ? static_cast<int32_t>(count) : int32_t(largest_direct_fragment);
    int32_t got = s->read_fn(s->handle, to, want);
    if (got <= 0 || got > want) return false;
    to += got;
    count -= static_cast<uint32_t>(got);
  }
  s->in_next = s->in_end = s->in_start + (position & 3);
  return true;
}

// Raw bytes of the connection, regardless of fragments; a null `to` drops
// them.
bool take_input(xdrrec_state *s, char *to, uint32_t count) {
  while (count > 0) {
    uint32_t have = buffered(s);
    if (have == 0) {
      if (to && s->gather && count >= s->in_size) return read_direct(s, to, count);
      if (!refill(s)) return false;
      continue;
    }
    uint32_t n = count < have ? count : have;
    if (to) {
      std::memcpy(to, s->in_next, n);
      to += n;
    }
    s->in_next += n;
    count -= n;
  }
  return true;
}

// False when the connection fails or the header breaks a rule of the
// framing (and the stream is broken for good).
bool next_fragment(xdrrec_state *s) {
  char header[4];
  if (s->framer.broken || !take_input(s, header, 4)) return false;
  return s->framer.take_header(load_unit(header));
}

int32_t get_bytes(xdr_stream *xdrs, char *buffer, uint32_t count) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return 0;
  while (count > 0) {
    uint32_t left = s->framer.fragment_left;
    if (left == 0) {
      // Never read into the next record.
      if (s->framer.last || !next_fragment(s)) return 0;
      continue;
    }
    uint32_t n = count < left ? count : left;
    if (!take_input(s, buffer, n)) return 0;
    s->framer.fragment_left -= n;
    buffer += n;
    count -= n;
  }
  return 1;
}

int32_t get_long(xdr_stream *xdrs, int32_t *value) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return 0;
  if (s->framer.fragment_left >= 4 && buffered(s) >= 4) {
    *value = static_cast<int32_t>(load_unit(s->in_next));
    s->in_next += 4;
    s->framer.fragment_left -= 4;
    return 1;
  }
  char unit[4];
  if (!get_bytes(xdrs, unit, 4)) return 0;
  *value = static_cast<int32_t>(load_unit(unit));
  return 1;
}

// Skips what is left of the current record; false when the connection fails.
bool skip_record_rest(xdrrec_state *s) {
  record_framer &f = s->framer;
  while (f.fragment_left > 0 || !f.last) {
    if (!take_input(s, nullptr, f.fragment_left)) return false;
    f.fragment_left = 0;
    if (!f.last && !next_fragment(s)) return false;
  }
  return true;
}

// ---- the rest of the table ----

uint32_t get_pos(xdr_stream *) { return UINT32_MAX; }

int32_t set_pos(xdr_stream *, uint32_t) { return 0; }

char *inline_(xdr_stream *xdrs, int32_t count) {
  xdrrec_state *s = state_of(xdrs);
  if (!s || count < 0) return nullptr;
  char *at;
  switch (direction(xdrs)) {
  case XDR_OP_ENCODE:
    if (s->out_end - s->out_next < count) return nullptr;
    at = s->out_next;
    s->out_next += count;
    return at;
  case XDR_OP_DECODE:
    if (static_cast<uint32_t>(count) > s->framer.fragment_left || static_cast<uint32_t>(count) > buffered(s))
      return nullptr;
    at = s->in_next;
    s->in_next += count;
    s->framer.fragment_left -= static_cast<uint32_t>(count);
    return at;
  default:
    return nullptr;
  }
}

void destroy(xdr_stream *xdrs) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return;
  os::free(s->buffer);
  os::free(s);
  xdrs->private_data = nullptr;
}

// A requested size below 100 takes the library's setting; below 100 too (or
// no library state yet) it is 4000. Rounded up to whole units. Zero when the
// size is beyond what the stream can frame.
uint32_t buffer_size(uint32_t requested) {
  uint64_t size = requested;
  if (size < smallest_buffer_size) {
    int32_t setting = rpc_current_task ? rpc_current_task->record_buffer_size : 0;
    size = setting >= static_cast<int32_t>(smallest_buffer_size) ? static_cast<uint32_t>(setting) : default_buffer_size;
  }
  size = padded_size(size);
  return size > largest_buffer_size ? 0 : static_cast<uint32_t>(size);
}

} // namespace

const xdr_stream_ops record_ops = {get_long, put_long, get_bytes, put_bytes, get_pos, set_pos, inline_, destroy};

bool record_abandon(xdr_stream *xdrs) {
  xdrrec_state *s = xdrs->ops == &record_ops ? state_of(xdrs) : nullptr;
  // Unflushed, the record runs from its first fragment's header to here.
  if (!s || s->frag_flushed) return false;
  s->out_next = s->frag_header + 4;
  return true;
}

uint64_t record_within_reach(const xdr_stream *xdrs) {
  const xdrrec_state *s = state_of(xdrs);
  // a broken framing supplies nothing more
  if (!s || s->framer.broken) return 0;
  const record_framer &f = s->framer;
  if (f.last) return f.fragment_left;
  // fragments may follow, up to the record's bound when it has one
  return f.record_limit ? uint64_t{f.fragment_left} + (f.record_limit - f.record_bytes) : UINT64_MAX;
}

void record_use_direct_io(xdr_stream *xdrs, record_gather_fn gather) {
  xdrrec_state *s = xdrs->ops == &record_ops ? state_of(xdrs) : nullptr;
  if (s) s->gather = gather;
}

bool record_broken(const xdr_stream *xdrs) {
  const xdrrec_state *s = xdrs->ops == &record_ops ? state_of(xdrs) : nullptr;
  return s && s->framer.broken;
}

} // namespace tolvar::xdr

using namespace tolvar;
using namespace tolvar::xdr;

TOLVAR_API void xdrrec_create(xdr_stream *xdrs, uint32_t send_size, uint32_t recv_size, void *handle,
                              xdrrec_read_fn read, xdrrec_write_fn write) {
  auto *s = static_cast<xdrrec_state *>(os::calloc(1, sizeof(xdrrec_state)));
  xdrs->private_data = s;
  if (!s) {
    report_out_of_memory();
    return;
  }
  send_size = buffer_size(send_size);
  recv_size = buffer_size(recv_size);
  // Sizes beyond what fits are as unobtainable as memory that is not there.
  char *buffer =
      send_size && recv_size ? static_cast<char *>(os::calloc(1, size_t{send_size} + size_t{recv_size} + 4)) : nullptr;
  if (!buffer) {
    report_out_of_memory();
    os::free(s);
    xdrs->private_data = nullptr;
    return;
  }
  s->send_size = send_size;
  s->recv_size = recv_size;
  s->buffer = buffer;
  s->out_start = buffer + ((4 - (reinterpret_cast<uintptr_t>(buffer) & 3)) & 3);
  s->in_start = s->out_start + send_size;
  xdrs->ops = &record_ops;
  s->handle = handle;
  s->read_fn = read;
  s->write_fn = write;

  s->frag_header = s->out_start;
  s->out_next = s->out_start + 4;
  s->out_end = s->out_start + send_size;
  s->frag_flushed = 0;

  s->in_size = recv_size;
  s->in_next = s->in_end = s->in_start + recv_size;
  s->framer = record_framer{};
}

TOLVAR_API int32_t xdrrec_endofrecord(xdr_stream *xdrs, int32_t send_now) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return 0;
  if (send_now || s->frag_flushed || s->out_next + 4 >= s->out_end) {
    s->frag_flushed = 0;
    return flush_out(s, true) ? 1 : 0;
  }
  uint32_t length = static_cast<uint32_t>(s->out_next - s->frag_header - 4);
  store_unit(s->frag_header, fragment_header(length, true));
  s->frag_header = s->out_next;
  s->out_next += 4;
  return 1;
}

TOLVAR_API int32_t xdrrec_skiprecord(xdr_stream *xdrs) {
  xdrrec_state *s = state_of(xdrs);
  if (!s || !skip_record_rest(s)) return 0;
  s->framer.last = false;
  return 1;
}

TOLVAR_API int32_t xdrrec_eof(xdr_stream *xdrs) {
  xdrrec_state *s = state_of(xdrs);
  if (!s) return 0;
  if (!skip_record_rest(s)) return 1;
  return s->in_next == s->in_end ? 1 : 0;
}
