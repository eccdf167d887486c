/* The catalogue's XDR filters, written by hand. */
#include "catalogue.h"

/* One tag without its successor. */
static int32_t xdr_tag_text(xdr_stream *xdrs, catalogue_tag *tag) {
  return xdr_string(xdrs, &tag->text, CATALOGUE_TAG_TEXT_MAX);
}

int32_t xdr_catalogue_tag_list(xdr_stream *xdrs, catalogue_tag **list) {
  if (xdrs->op == XDR_OP_FREE) {
    /* xdr_reference releases a node: step past it through a copy first */
    for (catalogue_tag *node = *list; node;) {
      catalogue_tag *next = node->next;
      if (!xdr_reference(xdrs, (char **)&node, sizeof *node, (xdr_proc)xdr_tag_text)) return 0;
      node = next;
    }
    *list = NULL;
    return 1;
  }
  /* On the wire an optional tag whose next field is again optional: a TRUE
   * before each tag, a FALSE at the end. Walked as a loop, so that a long
   * list costs no recursion, and bounded. */
  catalogue_tag **link = list;
  for (uint32_t n = 0;; ++n) {
    int32_t more = *link != NULL;
    if (!xdr_bool(xdrs, &more)) return 0;
    if (!more) return 1;
    if (n == CATALOGUE_TAGS_MAX) return 0;
    /* decoding allocates the node, zero-filled, when *link is null */
    if (!xdr_reference(xdrs, (char **)link, sizeof **link, (xdr_proc)xdr_tag_text)) return 0;
    link = &(*link)->next;
  }
}

int32_t xdr_catalogue_reading(xdr_stream *xdrs, catalogue_reading *reading) {
  return xdr_string(xdrs, &reading->name, CATALOGUE_NAME_MAX) &&
         xdr_array(xdrs, (char **)&reading->values, &reading->value_count, CATALOGUE_VALUES_MAX, sizeof(int32_t),
                   (xdr_proc)xdr_int) &&
         xdr_catalogue_tag_list(xdrs, &reading->tags);
}
