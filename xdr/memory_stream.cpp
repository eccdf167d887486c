// The memory stream: filters over a caller's buffer. private_data is the
// next byte, base the first one and remaining the count of bytes left, so
// private_data + remaining is always the end of the buffer. Failing
// operations change nothing.
#include <cstring>

#include "xdr/stream_kinds.hpp"
#include "xdr/unit.hpp"

namespace tolvar::xdr {
namespace {

inline char *cursor(const xdr_stream *xdrs) { return static_cast<char *>(xdrs->private_data); }

inline void advance(xdr_stream *xdrs, uint32_t count) {
  xdrs->private_data = cursor(xdrs) + count;
  xdrs->remaining -= static_cast<int32_t>(count);
}

int32_t get_long(xdr_stream *xdrs, int32_t *value) {
  if (xdrs->remaining < 4) return 0;
  *value = static_cast<int32_t>(load_unit(cursor(xdrs)));
  advance(xdrs, 4);
  return 1;
}

int32_t put_long(xdr_stream *xdrs, const int32_t *value) {
  if (xdrs->remaining < 4) return 0;
  store_unit(cursor(xdrs), static_cast<uint32_t>(*value));
  advance(xdrs, 4);
  return 1;
}

int32_t get_bytes(xdr_stream *xdrs, char *buffer, uint32_t count) {
  if (static_cast<uint32_t>(xdrs->remaining) < count) return 0;
  if (count) std::memcpy(buffer, cursor(xdrs), count);
  advance(xdrs, count);
  return 1;
}

int32_t put_bytes(xdr_stream *xdrs, const char *buffer, uint32_t count) {
  if (static_cast<uint32_t>(xdrs->remaining) < count) return 0;
  if (count) std::memcpy(cursor(xdrs), buffer, count);
  advance(xdrs, count);
  return 1;
}

uint32_t get_pos(xdr_stream *xdrs) { return static_cast<uint32_t>(cursor(xdrs) - static_cast<char *>(xdrs->base)); }

int32_t set_pos(xdr_stream *xdrs, uint32_t position) {
  // Compared as an offset from the start, so no position can wrap around
  // the address space and land inside the buffer by accident.
  char *base = static_cast<char *>(xdrs->base);
  char *end = cursor(xdrs) + xdrs->remaining;
  if (position > static_cast<uint64_t>(end - base)) return 0;
  xdrs->private_data = base + position;
  xdrs->remaining = static_cast<int32_t>(end - (base + position));
  return 1;
}

char *inline_(xdr_stream *xdrs, int32_t count) {
  if (count < 0 || xdrs->remaining < count) return nullptr;
  char *at = cursor(xdrs);
  advance(xdrs, static_cast<uint32_t>(count));
  return at;
}

void destroy(xdr_stream *xdrs) {
  xdrs->op = XDR_OP_ENCODE;
  xdrs->ops = nullptr;
  xdrs->private_data = nullptr;
  xdrs->base = nullptr;
  xdrs->remaining = 0;
}

} // namespace

const xdr_stream_ops memory_ops = {get_long, put_long, get_bytes, put_bytes, get_pos, set_pos, inline_, destroy};

} // namespace tolvar::xdr

TOLVAR_API void xdrmem_create(xdr_stream *xdrs, char *buffer, uint32_t size, xdr_op op) {
  // The count of bytes left is signed; a larger buffer is used up to the
  // largest count it can hold.
  if (size > INT32_MAX) size = INT32_MAX;
  xdrs->op = op;
  xdrs->ops = &tolvar::xdr::memory_ops;
  xdrs->private_data = buffer;
  xdrs->base = buffer;
  xdrs->remaining = static_cast<int32_t>(size);
}
