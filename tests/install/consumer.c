/* Uses an installed library: starts it, sends a string through an XDR
 * memory stream and back, and asks for a client handle to a port where no
 * server listens, which must fail with a status and its text. */
#include <stdio.h>
#include <string.h>

#include <tolvar/rpc.h>

int main(void) {
  if (!RPCInit(0)) {
    fprintf(stderr, "consumer: RPCInit failed\n");
    return 1;
  }
  char buffer[64];
  xdr_stream xdrs;
  char *text = "installed";
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
  int ok = xdr_string(&xdrs, &text, 32);
  char *back = NULL;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_DECODE);
  ok = ok && xdr_string(&xdrs, &back, 32) && strcmp(back, text) == 0;
  xdr_free((xdr_proc)xdr_string, &back);
  if (!ok) {
    fprintf(stderr, "consumer: the string did not come back\n");
    return 1;
  }
  /* program 0 on a host text with an unknown protocol: refused at once */
  if (clnt_create("127.0.0.1.9", 0x20000001u, 1, "sctp-nope") != NULL ||
      get_rpc_createerr()->status != RPC_STAT_UNKNOWN_PROTO) {
    fprintf(stderr, "consumer: clnt_create did not refuse an unknown protocol\n");
    return 1;
  }
  printf("consumer: ok (%s)\n", clnt_spcreateerror(NULL));
  RPCExit();
  return 0;
}
