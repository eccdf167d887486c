// The AUTH_UNIX credential body.
#include "tolvar/auth.h"

int32_t xdr_authunix_parms(xdr_stream *xdrs, authsys_parms *parms) {
  if (!xdr_u_long(xdrs, &parms->stamp) || !xdr_string(xdrs, &parms->machinename, MAX_MACHINE_NAME)) return 0;
  int32_t uid = parms->uid, gid = parms->gid;
  if (!xdr_int(xdrs, &uid) || !xdr_int(xdrs, &gid)) return 0;
  if (xdrs->op == XDR_OP_DECODE) {
    parms->uid = uid;
    parms->gid = gid;
  }
  return xdr_array(xdrs, reinterpret_cast<char **>(&parms->gids), &parms->gids_len, NGRPS, sizeof(int32_t),
                   reinterpret_cast<xdr_proc>(xdr_int));
}
