// The benchmark program's argument and result filters over this library.
#pragma once

#include "tolvar/rpc.h"

#include "bench_protocol.h"

namespace bench {

template <typename F> inline xdr_proc proc(F f) { return reinterpret_cast<xdr_proc>(f); }

// BYTES arguments: the data travels in caller storage of BENCH_BYTES_MAX.
struct byte_args {
  char *data;
  uint32_t length;
};

inline int32_t xdr_byte_args(xdr_stream *xdrs, byte_args *args) {
  return xdr_bytes(xdrs, &args->data, &args->length, BENCH_BYTES_MAX);
}

struct add_args {
  int32_t a;
  int32_t b;
};

inline int32_t xdr_add_args(xdr_stream *xdrs, add_args *args) {
  return xdr_int(xdrs, &args->a) && xdr_int(xdrs, &args->b);
}

// READ arguments; the reply is byte_args (data and its length).
struct read_args {
  uint32_t file;
  uint32_t offset_high;
  uint32_t offset_low;
  uint32_t count;
};

inline int32_t xdr_read_args(xdr_stream *xdrs, read_args *args) {
  return xdr_u_int(xdrs, &args->file) && xdr_u_int(xdrs, &args->offset_high) && xdr_u_int(xdrs, &args->offset_low) &&
         xdr_u_int(xdrs, &args->count);
}

} // namespace bench
