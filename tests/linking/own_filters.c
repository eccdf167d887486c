/* The library knows its own filters by the pointers a program hands it,
 * however the program got them: built as PIE, the program holds the
 * library's address; built without PIE, its own PLT entry; under a
 * sanitizer, the sanitizer's interceptor of the name. An array of the
 * library's 32-bit integers then moves through one inline run of the
 * stream instead of one call per element. */
#include <stdio.h>

#include <tolvar/rpc.h>

static char run[64];
static int inline_runs, units_put;

static int32_t put_long(xdr_stream *xdrs, const int32_t *value) {
  (void)xdrs;
  (void)value;
  ++units_put;
  return 1;
}

/* grants only the run of the three elements, so the count goes unit by unit */
static char *inline_(xdr_stream *xdrs, int32_t count) {
  (void)xdrs;
  if (count != 12) return NULL;
  ++inline_runs;
  return run;
}

static int32_t no_get_long(xdr_stream *xdrs, int32_t *value) {
  (void)xdrs;
  (void)value;
  return 0;
}
static int32_t no_get_bytes(xdr_stream *xdrs, char *buffer, uint32_t count) {
  (void)xdrs;
  (void)buffer;
  (void)count;
  return 0;
}
static int32_t no_put_bytes(xdr_stream *xdrs, const char *buffer, uint32_t count) {
  (void)xdrs;
  (void)buffer;
  (void)count;
  return 0;
}
static uint32_t no_pos(xdr_stream *xdrs) {
  (void)xdrs;
  return 0xFFFFFFFFu;
}
static int32_t no_set_pos(xdr_stream *xdrs, uint32_t position) {
  (void)xdrs;
  (void)position;
  return 0;
}
static void no_destroy(xdr_stream *xdrs) { (void)xdrs; }

static const xdr_stream_ops counting_ops = {no_get_long, put_long,   no_get_bytes, no_put_bytes,
                                            no_pos,      no_set_pos, inline_,      no_destroy};

int main(void) {
  int32_t values[3] = {7, 8, 9};
  char *array = (char *)values;
  uint32_t count = 3;
  xdr_stream xdrs = {XDR_OP_ENCODE, &counting_ops, NULL, NULL, NULL, 0};
  if (!xdr_array(&xdrs, &array, &count, 10, sizeof values[0], (xdr_proc)xdr_int)) {
    fprintf(stderr, "own_filters: FAIL: the array did not encode\n");
    return 1;
  }
  if (inline_runs != 1 || units_put != 1) {
    fprintf(stderr, "own_filters: FAIL: xdr_int not known as the library's (%d inline runs, %d units put)\n",
            inline_runs, units_put);
    return 1;
  }
  printf("own_filters: ok\n");
  return 0;
}
