// XDR filters of the portmapper's indirect call.
#include "runtime/memory.hpp"
#include "tolvar/pmap.h"

TOLVAR_API int32_t xdr_rmtcall_args(xdr_stream *xdrs, call_args *args) {
  if (!args || !args->xdr_args) return 0;
  if (!xdr_u_long(xdrs, &args->prog) || !xdr_u_long(xdrs, &args->vers) || !xdr_u_long(xdrs, &args->proc)) return 0;
  // A free pass has no stream positions to work with; only the arguments
  // may own memory.
  if (xdrs->op == XDR_OP_FREE) return args->xdr_args(xdrs, args->args);

  // The byte count goes before the arguments but is known only once they
  // are written: leave a place for it, then come back and fill it in.
  const uint32_t length_at = xdrs->ops->get_pos(xdrs);
  if (!xdr_u_long(xdrs, &args->arg_len)) return 0;
  const uint32_t args_at = xdrs->ops->get_pos(xdrs);
  if (!args->xdr_args(xdrs, args->args)) return 0;
  const uint32_t end = xdrs->ops->get_pos(xdrs);
  args->arg_len = end - args_at;
  return xdrs->ops->set_pos(xdrs, length_at) && xdr_u_long(xdrs, &args->arg_len) && xdrs->ops->set_pos(xdrs, end);
}

TOLVAR_API int32_t xdr_rmtcallres(xdr_stream *xdrs, call_result *result) {
  if (!result) return 0;
  // Through a copy, so that decoding with no port word allocates one.
  const bool had_port = result->port_ptr != nullptr;
  char *port = reinterpret_cast<char *>(result->port_ptr);
  const int32_t port_done = xdr_reference(xdrs, &port, sizeof(uint32_t), reinterpret_cast<xdr_proc>(xdr_u_long));
  result->port_ptr = reinterpret_cast<uint32_t *>(port);
  if (!port_done) return 0;
  // The results are the opaque body itself; its length is only recorded.
  // Without a filter the caller wants none of them.
  if (xdr_u_long(xdrs, &result->res_len) && (!result->xdr_res || result->xdr_res(xdrs, result->res))) return 1;
  // A port word this decode allocated goes back with the failure.
  if (xdrs->op == XDR_OP_DECODE && !had_port) {
    rpc_free(result->port_ptr);
    result->port_ptr = nullptr;
  }
  return 0;
}
