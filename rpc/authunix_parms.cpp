// The AUTH_UNIX credential body.
#include "runtime/memory.hpp"
#include "tolvar/auth.h"

namespace {

// Uid and gid pass through locals that are stored only after both decode, so a failure here leaves
// the record's own values untouched.
int32_t after_name(xdr_stream *xdrs, authsys_parms *parms) {
  int32_t uid = parms->uid, gid = parms->gid;
  if (!xdr_int(xdrs, &uid) || !xdr_int(xdrs, &gid)) return 0;
  if (xdrs->op == XDR_OP_DECODE) {
    parms->uid = uid;
    parms->gid = gid;
  }
  return xdr_array(xdrs, reinterpret_cast<char **>(&parms->gids), &parms->gids_len, NGRPS, sizeof(int32_t),
                   reinterpret_cast<xdr_proc>(xdr_int));
}

} // namespace

int32_t xdr_authunix_parms(xdr_stream *xdrs, authsys_parms *parms) {
  if (!parms) return 0;
  // Must be read before xdr_string, which may set the pointer while decoding; afterwards a
  // caller's buffer would look like an allocated one.
  const bool had_name = parms->machinename != nullptr;
  if (!xdr_u_long(xdrs, &parms->stamp) || !xdr_string(xdrs, &parms->machinename, MAX_MACHINE_NAME)) return 0;
  if (after_name(xdrs, parms)) return 1;
  // A name this decode allocated goes back with the failure.
  if (xdrs->op == XDR_OP_DECODE && !had_name) {
    rpc_free(parms->machinename);
    // authunix_refresh runs a free pass even after a failed decode; the null keeps it from
    // releasing the name twice.
    parms->machinename = nullptr;
  }
  return 0;
}
