// What the filters may ask of the library's own stream kinds beyond the
// eight operations: whether a decode can still be supplied with a number of
// bytes. Streams of other kinds (the caller's own, stdio) never say no.
#pragma once

#include <cstdint>

#include "tolvar/xdr.h"

namespace tolvar::xdr {

extern const xdr_stream_ops memory_ops;
extern const xdr_stream_ops record_ops;

// True when a memory stream holds fewer than bytes bytes.
bool memory_cannot_supply(const xdr_stream *xdrs, uint64_t bytes);
// True when a record stream reads the last fragment of its record and that
// fragment holds fewer than bytes bytes.
bool record_cannot_supply(const xdr_stream *xdrs, uint64_t bytes);

// True once the input of a record stream broke a rule of the framing (more
// empty fragments than any sender writes); every later read fails.
bool record_broken(const xdr_stream *xdrs);

// Drops the record being written on a record stream, when none of it has
// left yet: a reply whose encoding failed then never reaches the peer.
// False when part of it has been sent (the caller must end the record to
// keep the framing) or the stream is not a record stream.
bool record_abandon(xdr_stream *xdrs);

// True when the stream can tell already that reading bytes more bytes of the
// current message must fail. Decoding filters ask this before they allocate
// storage for a length taken from the wire, so that a short message cannot
// make them allocate more than it carries.
inline bool cannot_supply(const xdr_stream *xdrs, uint64_t bytes) {
  if (xdrs->ops == &memory_ops) return memory_cannot_supply(xdrs, bytes);
  if (xdrs->ops == &record_ops) return record_cannot_supply(xdrs, bytes);
  return false;
}

} // namespace tolvar::xdr
