/* The filters both libtirpc peers (server and client) use for the peer's
 * arguments, written against libtirpc's public API. */
#ifndef TOLVAR_TIRPC_PEER_FILTERS_H
#define TOLVAR_TIRPC_PEER_FILTERS_H

#include <rpc/rpc.h>

#include "peer_protocol.h"

struct add_args {
  int a;
  int b;
};

static inline bool_t xdr_add_args(XDR *xdrs, struct add_args *args) {
  return xdr_int(xdrs, &args->a) && xdr_int(xdrs, &args->b);
}

/* xdr_void with the filter signature, so that no cast changes its type */
static inline bool_t xdr_nothing(XDR *xdrs, void *unused) {
  (void)xdrs;
  (void)unused;
  return TRUE;
}

static inline bool_t xdr_text(XDR *xdrs, char **text) { return xdr_string(xdrs, text, PEER_STRING_MAX); }

#endif
