/* The portmapper client: a list of registrations in XDR, and a port lookup
 * that fails the way a lookup with no portmapper does. */
#include <stdio.h>
#include <string.h>

#include <tolvar/rpc.h>

int main(void) {
  if (!RPCInit(0)) return 1;
  /* two registrations, as PMAPPROC_DUMP returns them */
  pmaplist second = {{0x20000001u, 1, 6, 40001}, NULL};
  pmaplist first = {{0x20000001u, 1, 17, 40000}, &second};
  pmaplist *head = &first;
  char buffer[128];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
  if (!xdr_pmaplist(&xdrs, &head)) return 1;
  uint32_t length = xdrs.ops->get_pos(&xdrs);

  pmaplist *decoded = NULL;
  xdrmem_create(&xdrs, buffer, length, XDR_OP_DECODE);
  if (!xdr_pmaplist(&xdrs, &decoded)) return 1;
  for (pmaplist *node = decoded; node; node = node->next)
    printf("program %u version %u protocol %u port %u\n", (unsigned)node->map.prog, (unsigned)node->map.vers,
           (unsigned)node->map.prot, (unsigned)node->map.port);
  xdr_free((xdr_proc)xdr_pmaplist, &decoded);

  /* port 1 of the loopback address has no portmapper behind it */
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  memcpy(&address.sin_addr, "\x7f\0\0\x01", 4);
  RPCControl(RPC_CONTROL_PMAP_TIMEOUT, 2);
  uint16_t port = pmap_getport(&address, 0x20000001u, 1, 17);
  printf("lookup: port %u, %s\n", (unsigned)port, port ? "found" : clnt_spcreateerror(NULL));
  RPCExit();
  return length == 4 + 2 * 20 ? 0 : 1;
}
