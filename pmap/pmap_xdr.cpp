// XDR filters of the portmapper's records.
#include "tolvar/pmap.h"

TOLVAR_API int32_t xdr_pmap(xdr_stream *xdrs, mapping *map) {
  return xdr_u_long(xdrs, &map->prog) && xdr_u_long(xdrs, &map->vers) && xdr_u_long(xdrs, &map->prot) &&
         xdr_u_long(xdrs, &map->port);
}

TOLVAR_API int32_t xdr_pmaplist(xdr_stream *xdrs, pmaplist **list) {
  if (xdrs->op == XDR_OP_FREE) {
    // Read each node's successor before the node goes back to the heap.
    pmaplist *node = *list;
    *list = nullptr;
    while (node) {
      pmaplist *next = node->next;
      char *block = reinterpret_cast<char *>(node);
      if (!xdr_reference(xdrs, &block, sizeof(pmaplist), reinterpret_cast<xdr_proc>(xdr_pmap))) return 0;
      node = next;
    }
    return 1;
  }
  for (;;) {
    int32_t more = *list != nullptr;
    if (!xdr_bool(xdrs, &more)) return 0;
    if (!more) return 1;
    if (!xdr_reference(xdrs, reinterpret_cast<char **>(list), sizeof(pmaplist), reinterpret_cast<xdr_proc>(xdr_pmap)))
      return 0;
    list = &(*list)->next;
  }
}
