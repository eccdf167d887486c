// The filters of the peers' protocol (peer_protocol.h) on our side, shared
// by the tests that call the peers and the server that answers them.
#pragma once

#include <cstdint>

#include "interop/peer_protocol.h"
#include "tolvar/rpc.h"

namespace peer_filters {

template <typename F> xdr_proc filter(F f) { return reinterpret_cast<xdr_proc>(f); }

// The arguments of ADD.
struct add_args {
  int32_t a, b;
};
inline int32_t xdr_add_args(xdr_stream *x, add_args *p) { return xdr_int(x, &p->a) && xdr_int(x, &p->b); }

// ECHO's argument and result.
inline int32_t xdr_text(xdr_stream *x, char **s) { return xdr_string(x, s, PEER_STRING_MAX); }

} // namespace peer_filters
