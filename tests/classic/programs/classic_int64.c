/* rpcgen's output for an interface file with `typedef hyper int64_t;`,
 * built unchanged against the classic folder: the program defines
 * xdr_int64_t itself and the classic xdr_quad_t under it must not call back
 * into it (with libtirpc the pair recurses until the stack is gone). Exits 0
 * when a sample goes round the trip with its bytes in order. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "int64.h"

int main(void) {
  char buffer[64];
  static const unsigned char wire[32] = {0x80, 0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFE, 0,    0,    0x01, 0,    0,    0,    0,    0};
  sample out = {INT64_MIN, UINT64_MAX, -2, (u_quad_t)1 << 40}, in;
  XDR xdrs;
  int ok;

  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  ok = xdr_sample(&xdrs, &out) && xdr_getpos(&xdrs) == sizeof wire && memcmp(buffer, wire, sizeof wire) == 0;
  memset(&in, 0, sizeof in);
  xdrmem_create(&xdrs, buffer, sizeof wire, XDR_DECODE);
  ok = ok && xdr_sample(&xdrs, &in) && memcmp(&in, &out, sizeof in) == 0;
  printf("%s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
