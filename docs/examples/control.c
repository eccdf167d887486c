/* Library control and errors: start the library, read and change settings,
 * and turn a failed creation into text. */
#include <stdio.h>

#include <tolvar/rpc.h>

int main(void) {
  if (!RPCInit(0)) return 1; /* no window: console mode, reports on stdout */
  printf("socket table: %d\n", RPCControl(RPC_CONTROL_GET_SOCKET_TABLE_SIZE, 0));
  RPCControl(RPC_CONTROL_PMAP_TIMEOUT, 5); /* portmapper lookups give up after 5 seconds */

  /* an unknown protocol fails before anything is sent */
  rpc_client *client = clnt_create("127.0.0.1", 0x20000001u, 1, "no-such-protocol");
  const rpc_createerr *why = get_rpc_createerr();
  printf("clnt_create: %s (status %d)\n", clnt_spcreateerror(NULL), (int)why->status);
  printf("status 5 reads: %s\n", clnt_sperrno(RPC_STAT_TIMED_OUT));

  RPCExit();
  return client == NULL && why->status == RPC_STAT_UNKNOWN_PROTO ? 0 : 1;
}
