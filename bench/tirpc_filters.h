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

#endif
