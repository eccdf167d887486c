// Storage for decoded objects.
#pragma once

#include <cstdint>

#include "tolvar/xdr.h"

namespace tolvar::xdr {

// A zero-filled block of count * size bytes for a decoded object (released
// with rpc_free). On failure shows "Out of memory" / "XDR failed" and
// answers null.
char *allocate_object(uint32_t count, uint32_t size);

// How many of count items of size bytes, each taking at least wire_each
// bytes of the stream, a decode allocates before it reads any: all of them
// when the stream holds enough bytes for them all, otherwise as many as the
// bytes within its reach justify, and at least a first share of 64 KiB.
// The decode then grows the block (grown_object) as the items arrive, so
// that what it holds stays in proportion to what the peer has sent.
uint32_t first_capacity(const xdr_stream *xdrs, uint32_t count, uint32_t size, uint32_t wire_each);

// The capacity that follows have items on the way to count: twice as many,
// at most count.
inline uint32_t next_capacity(uint32_t have, uint32_t count) { return have > count / 2 ? count : have * 2; }

// The block of have bytes grown to want bytes, the new ones zero-filled;
// the block may move. On failure shows the out-of-memory report and answers
// null, leaving the old block as it was.
char *grown_object(char *block, uint32_t have, uint32_t want);

// The report of a failed allocation inside the XDR layer.
void report_out_of_memory();

// Gives back a block that a failed decode allocated, and nulls the caller's
// pointer to it: a decode that fails leaves nothing for the caller to lose,
// and a later free pass over the object finds it empty.
void release_object(char **pointer);

// A stream in free mode without operations, for free passes: no filter may
// touch the stream then, and one that did would fault at once rather than
// corrupt anything.
inline xdr_stream free_pass_stream() {
  xdr_stream xdrs{};
  xdrs.op = XDR_OP_FREE;
  return xdrs;
}

} // namespace tolvar::xdr
