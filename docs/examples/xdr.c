/* XDR: encode a record into a memory buffer, look at the bytes, decode it
 * back into fresh memory and release that memory with xdr_free. */
#include <stdio.h>
#include <string.h>

#include <tolvar/rpc.h>

typedef struct point {
  int32_t x, y;
  char *label;
} point;

static int32_t xdr_point(xdr_stream *xdrs, point *p) {
  return xdr_int(xdrs, &p->x) && xdr_int(xdrs, &p->y) && xdr_string(xdrs, &p->label, 16);
}

int main(void) {
  if (!RPCInit(0)) return 1;
  char buffer[64];
  xdr_stream xdrs;
  point out = {3, -4, "corner"};
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
  if (!xdr_point(&xdrs, &out)) return 1;
  uint32_t length = xdrs.ops->get_pos(&xdrs);
  printf("%u bytes:", (unsigned)length);
  for (uint32_t i = 0; i < length; ++i) printf(" %02x", (unsigned char)buffer[i]);
  printf("\n");

  point in;
  memset(&in, 0, sizeof in); /* null label: the decode allocates it */
  xdrmem_create(&xdrs, buffer, length, XDR_OP_DECODE);
  int ok = xdr_point(&xdrs, &in) && in.x == 3 && in.y == -4 && strcmp(in.label, "corner") == 0;
  printf("decoded: x=%d y=%d label=%s\n", (int)in.x, (int)in.y, in.label ? in.label : "");
  xdr_free((xdr_proc)xdr_point, &in);
  RPCExit();
  return ok && length == 20 ? 0 : 1;
}
