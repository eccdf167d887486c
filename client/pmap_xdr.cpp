// XDR filters of the portmapper's records.
#include "tolvar/pmap.h"

namespace {

xdr_proc as_proc(int32_t (*filter)(xdr_stream *, mapping *)) { return reinterpret_cast<xdr_proc>(filter); }

// Releases the nodes from *link on, reading each node's successor before the
// node goes back to the heap, and nulls *link.
void free_nodes(pmaplist **link) {
  xdr_stream freeing{};
  freeing.op = XDR_OP_FREE;
  pmaplist *node = *link;
  *link = nullptr;
  while (node) {
    pmaplist *next = node->next;
    char *block = reinterpret_cast<char *>(node);
    xdr_reference(&freeing, &block, sizeof(pmaplist), as_proc(xdr_pmap));
    node = next;
  }
}

} // namespace

TOLVAR_API int32_t xdr_pmap(xdr_stream *xdrs, mapping *map) {
  if (!map) return 0;
  return xdr_u_long(xdrs, &map->prog) && xdr_u_long(xdrs, &map->vers) && xdr_u_long(xdrs, &map->prot) &&
         xdr_u_long(xdrs, &map->port);
}

// A loop rather than a filter per node that recurses into the next one, so
// that a list of any length takes no stack.
TOLVAR_API int32_t xdr_pmaplist(xdr_stream *xdrs, pmaplist **list) {
  if (!list) return 0;
  if (xdrs->op == XDR_OP_FREE) {
    free_nodes(list);
    return 1;
  }
  // Decoding fills the caller's nodes first and allocates the rest; the
  // link at which allocation began is where a failure cuts the list back.
  pmaplist **first_allocated = nullptr;
  uint32_t decoded = 0;
  for (;;) {
    int32_t more = *list != nullptr;
    if (!xdr_bool(xdrs, &more)) break;
    if (!more) return 1;
    if (xdrs->op == XDR_OP_DECODE) {
      if (++decoded > PMAP_LIST_MAX) break;
      if (!*list && !first_allocated) first_allocated = list;
    }
    if (!xdr_reference(xdrs, reinterpret_cast<char **>(list), sizeof(pmaplist), as_proc(xdr_pmap))) break;
    list = &(*list)->next;
  }
  if (first_allocated) free_nodes(first_allocated);
  return 0;
}
