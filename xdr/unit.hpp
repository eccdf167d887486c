// Units in network byte order at any address: what the streams and the
// inline fast paths read and write. Buffers need not be aligned, so every
// access goes through memcpy, which compiles to a plain load or store.
#pragma once

#include <cstdint>
#include <cstring>

#include "tolvar/xdr.h"

namespace tolvar::xdr {

// Both targets are little-endian; the wire is big-endian.
inline uint32_t load_unit(const char *at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return __builtin_bswap32(v);
}

inline void store_unit(char *at, uint32_t value) {
  value = __builtin_bswap32(value);
  std::memcpy(at, &value, 4);
}

// Encoded size of a run of n bytes: whole units, so a multiple of 4.
inline uint64_t padded_size(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The stream's direction as a plain number. C callers may store any int in
// the enumeration; reading it as one avoids relying on its value range.
inline int32_t direction(const xdr_stream *xdrs) {
  int32_t op;
  std::memcpy(&op, &xdrs->op, sizeof op);
  return op;
}

} // namespace tolvar::xdr
