/* Authentication: make AUTH_UNIX credentials, see what they carry on the
 * wire, and put them on a client handle. The handle stays the creator's. */
#include <stdio.h>
#include <string.h>

#include <tolvar/rpc.h>

int main(void) {
  if (!RPCInit(0)) return 1;
  int32_t groups[] = {100, 27};
  auth_handle *auth = authunix_create("demo-host", 1000, 1000, 2, groups);
  if (!auth) return 1;

  /* the credential's body is an authsys_parms in XDR */
  authsys_parms parms;
  memset(&parms, 0, sizeof parms);
  xdr_stream xdrs;
  xdrmem_create(&xdrs, auth->cred.body, auth->cred.length, XDR_OP_DECODE);
  int ok = xdr_authunix_parms(&xdrs, &parms);
  printf("flavor %d, %u bytes: machine=%s uid=%d gid=%d groups=%u\n", (int)auth->cred.flavor,
         (unsigned)auth->cred.length, parms.machinename, (int)parms.uid, (int)parms.gid, (unsigned)parms.gids_len);
  ok = ok && parms.uid == 1000 && parms.gids_len == 2 && strcmp(parms.machinename, "demo-host") == 0;
  xdr_free((xdr_proc)xdr_authunix_parms, &parms);

  /* a handle gets AUTH_NONE at creation; a caller replaces it like this:
   *   client->auth = auth;   ...calls...   client->auth = NULL; */
  auth->ops->destroy(auth);
  RPCExit();
  return ok ? 0 : 1;
}
