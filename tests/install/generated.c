/* Uses the filter the installed tolvar-rpcgen wrote through tolvar_generate(). */
#include <stdio.h>
#include <string.h>

#include "proto.h"

/* Encodes a record into a memory buffer, decodes it into a second one and compares both fields,
   with the exit status as the result. */
int main(void) {
  char buffer[64];
  sample out = {7, (char *)"seven"}, back;
  xdr_stream xs;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  if (!xdr_sample(&xs, &out)) return 1;
  /* A null name pointer makes the filter allocate the string, which xdr_free releases later. */
  memset(&back, 0, sizeof back);
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_DECODE);
  if (!xdr_sample(&xs, &back) || back.id != 7 || strcmp(back.name, "seven") != 0) return 1;
  xdr_free((xdr_proc)xdr_sample, &back);
  printf("generated: %s\n", "round trip through the installed compiler's filter");
  return 0;
}
