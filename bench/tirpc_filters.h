/* The benchmark's argument records and their filters, written against
 * libtirpc's public API for the baseline programs (client, server and
 * allocation counts), so that every baseline encodes the same way. */
#ifndef TOLVAR_BENCH_TIRPC_FILTERS_H
#define TOLVAR_BENCH_TIRPC_FILTERS_H

#include <rpc/rpc.h>

#include "bench_protocol.h"

/* xdr_void with the filter signature, so that no cast changes its type */
static inline bool_t xdr_nothing(XDR *xdrs, void *unused) {
  (void)xdrs;
  (void)unused;
  return TRUE;
}

struct byte_args {
  char *data;
  u_int length;
};

static inline bool_t xdr_byte_args(XDR *xdrs, struct byte_args *args) {
  return xdr_bytes(xdrs, &args->data, &args->length, BENCH_BYTES_MAX);
}

struct add_args {
  int a;
  int b;
};

static inline bool_t xdr_add_args(XDR *xdrs, struct add_args *args) {
  return xdr_int(xdrs, &args->a) && xdr_int(xdrs, &args->b);
}

/* READ arguments; the reply is byte_args (data and its length). */
struct read_args {
  u_int file;
  u_int offset_high;
  u_int offset_low;
  u_int count;
};

static inline bool_t xdr_read_args(XDR *xdrs, struct read_args *args) {
  return xdr_u_int(xdrs, &args->file) && xdr_u_int(xdrs, &args->offset_high) && xdr_u_int(xdrs, &args->offset_low) &&
         xdr_u_int(xdrs, &args->count);
}

#endif
