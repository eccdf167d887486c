// What the filters may ask of the library's own stream kinds beyond the
// eight operations: how many bytes a decode can still be supplied with.
// Streams of other kinds (the caller's own, stdio) cannot tell.
#pragma once

#include <cstdint>

#include "tolvar/xdr.h"
#include "platform/os.hpp"

namespace tolvar::xdr {

extern const xdr_stream_ops memory_ops;
extern const xdr_stream_ops record_ops;

// The bytes a memory stream still holds.
inline uint64_t memory_within_reach(const xdr_stream *xdrs) {
  return xdrs->remaining > 0 ? static_cast<uint64_t>(xdrs->remaining) : 0;
}
// The bytes left in the last fragment of the record being read; while more
// fragments may follow, those the record's bound still allows (UINT64_MAX
// without a bound). Nothing once the framing is broken.
uint64_t record_within_reach(const xdr_stream *xdrs);

// True once the input of a record stream broke a rule of the framing (more
// empty fragments than any sender writes); every later read fails.
bool record_broken(const xdr_stream *xdrs);

// A writer of the library's own connections that takes several buffers at
// once (at most 16): all of them, in order, as if one; the count written or
// -1, as the stream's writer answers.
using record_gather_fn = int32_t (*)(void *handle, os::send_buffer *buffers, int count);

// Lets a record stream of the library's own connections move large items
// between the caller's memory and the connection: an item that does not fit
// in what is left of the output area leaves at once, with what the area
// holds, as one fragment in one gathered write; a read of more than the
// input area holds goes straight into the destination, as large as the
// fragment allows. The bytes of every record stay the same; only their
// fragments differ. Streams of a program's own reader and writer keep the
// classic calls, never longer than their areas.
void record_use_direct_io(xdr_stream *xdrs, record_gather_fn gather);

// Drops the record being written on a record stream, when none of it has
// left yet: a reply whose encoding failed then never reaches the peer.
// False when part of it has been sent (the caller must end the record to
// keep the framing) or the stream is not a record stream.
bool record_abandon(xdr_stream *xdrs);

// The most bytes a decode can still read from the current message,
// UINT64_MAX when the stream cannot tell. Decoding filters size storage for
// a length taken from the wire by it, so that a short message cannot make
// them allocate more than it carries.
inline uint64_t within_reach(const xdr_stream *xdrs) {
  if (xdrs->ops == &memory_ops) return memory_within_reach(xdrs);
  if (xdrs->ops == &record_ops) return record_within_reach(xdrs);
  return UINT64_MAX;
}

// True when the stream can tell already that reading bytes more bytes of the
// current message must fail.
inline bool cannot_supply(const xdr_stream *xdrs, uint64_t bytes) { return within_reach(xdrs) < bytes; }

} // namespace tolvar::xdr
