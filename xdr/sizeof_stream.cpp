// The measuring stream behind xdr_sizeof: an encoding stream with no medium
// that only counts the bytes put through it. It offers no inline buffer, so
// filters that ask for one take their unit-by-unit path, and it reads
// nothing.
#include <cstdint>

#include "tolvar/xdr.h"

namespace {

// The count lives in the stream handle itself: position is the current
// position and the high-water mark is what a filter that went back to patch
// a length (xdr_rmtcall_args) has written in all.
struct measure {
  uint64_t position;
  uint64_t extent;
};

measure &state(xdr_stream *xdrs) { return *static_cast<measure *>(xdrs->private_data); }

int32_t advance(xdr_stream *xdrs, uint64_t count) {
  measure &m = state(xdrs);
  m.position += count;
  if (m.position > m.extent) m.extent = m.position;
  return 1;
}

int32_t get_long(xdr_stream *, int32_t *) { return 0; }
int32_t put_long(xdr_stream *xdrs, const int32_t *) { return advance(xdrs, 4); }
int32_t get_bytes(xdr_stream *, char *, uint32_t) { return 0; }
int32_t put_bytes(xdr_stream *xdrs, const char *, uint32_t count) { return advance(xdrs, count); }
uint32_t get_pos(xdr_stream *xdrs) {
  uint64_t position = state(xdrs).position;
  return position > UINT32_MAX - 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(position);
}
int32_t set_pos(xdr_stream *xdrs, uint32_t position) {
  state(xdrs).position = position;
  return 1;
}
char *inline_(xdr_stream *, int32_t) { return nullptr; }
void destroy(xdr_stream *) {}

const xdr_stream_ops measure_ops = {get_long, put_long, get_bytes, put_bytes, get_pos, set_pos, inline_, destroy};

} // namespace

TOLVAR_API uint32_t xdr_sizeof(xdr_proc filter, void *object) {
  if (!filter) return 0;
  measure m{0, 0};
  xdr_stream xdrs{XDR_OP_ENCODE, &measure_ops, nullptr, &m, nullptr, 0};
  if (!filter(&xdrs, object)) return 0;
  return m.extent > UINT32_MAX ? 0 : static_cast<uint32_t>(m.extent);
}
