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

} // namespace bench
