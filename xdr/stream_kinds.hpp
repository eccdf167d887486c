// What the filters may ask of the library's own stream kinds beyond the
// eight operations: how many bytes a decode can still be supplied with.
// Streams of other kinds (the caller's own, stdio) cannot tell.
#pragma once

#include <cstdint>

#include "tolvar/xdr.h"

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
