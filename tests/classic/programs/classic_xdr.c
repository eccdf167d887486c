/* XDR through the classic names, written as a classic program writes it:
 * memory streams, positions, inline buffers with the IXDR macros, the long
 * filters and xdr_sizeof. Built from this one file against libtirpc and
 * against Tolvar's classic folder; both builds must print the same lines.
 * Exits 0 when every check held. */
#include <stdio.h>
#include <string.h>

#include <rpc/rpc.h>

static int failures;

static void show(const char *what, long value) { printf("= %s %ld\n", what, value); }

/* Lines where the libraries differ on systems with a 64-bit long: Tolvar
 * sign-extends a decoded unit into a long, libtirpc zero-extends it (-5
 * comes back as 4294967291). They begin with "~ " and are not compared. */
static void show_long(const char *what, long value) { printf("~ %s %ld\n", what, value); }

static void check(const char *what, int ok) {
  printf("= %s %s\n", what, ok ? "ok" : "FAIL");
  if (!ok) failures++;
}

static void dump(const char *what, const char *buffer, u_int length) {
  u_int i;
  printf("= %s", what);
  for (i = 0; i < length; i++) printf(" %02x", (unsigned char)buffer[i]);
  printf("\n");
}

struct record {
  long delta;
  u_long count;
  char *name;
  u_int values_len;
  int *values_val;
};

static bool_t xdr_record(XDR *xdrs, struct record *r) {
  return xdr_long(xdrs, &r->delta) && xdr_u_long(xdrs, &r->count) && xdr_string(xdrs, &r->name, 32) &&
         xdr_array(xdrs, (char **)&r->values_val, &r->values_len, 8, sizeof(int), (xdrproc_t)xdr_int);
}

int main(void) {
  char buffer[128];
  XDR xdrs;
  int values[3] = {7, -8, 9};
  struct record out = {-5, 4000000000UL, "classic", 3, values};
  struct record in;
  u_int length;
  int32_t *unit;
  long l;

  memset(buffer, 0, sizeof buffer);
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  check("encode record", xdr_record(&xdrs, &out));
  length = xdr_getpos(&xdrs);
  show("encoded length", (long)length);
  show("xdr_sizeof record", (long)xdr_sizeof((xdrproc_t)xdr_record, &out));
  dump("record", buffer, length);
  XDR_DESTROY(&xdrs);

  memset(&in, 0, sizeof in);
  xdrmem_create(&xdrs, buffer, length, XDR_DECODE);
  check("decode record", xdr_record(&xdrs, &in));
  show_long("delta", in.delta);
  show("count", (long)(in.count == 4000000000UL));
  check("name", in.name && strcmp(in.name, "classic") == 0);
  show("values", (long)in.values_len);
  show("position at end", (long)XDR_GETPOS(&xdrs));
  check("rewind", XDR_SETPOS(&xdrs, 4));
  check("read count again", xdr_u_long(&xdrs, &in.count) && in.count == 4000000000UL);
  xdr_free((xdrproc_t)xdr_record, (char *)&in);
  check("freed", in.name == NULL && in.values_val == NULL);

  /* the inline buffer and the IXDR macros, both ways */
  memset(buffer, 0, sizeof buffer);
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  unit = XDR_INLINE(&xdrs, 4 * BYTES_PER_XDR_UNIT);
  check("inline for encoding", unit != NULL);
  if (unit) {
    IXDR_PUT_LONG(unit, -2);
    IXDR_PUT_U_LONG(unit, 0xFFFFFFFFUL);
    IXDR_PUT_BOOL(unit, TRUE);
    IXDR_PUT_SHORT(unit, -3);
  }
  show("position after inline", (long)XDR_GETPOS(&xdrs));
  dump("inline units", buffer, 16);
  xdrmem_create(&xdrs, buffer, 16, XDR_DECODE);
  unit = XDR_INLINE(&xdrs, 4 * BYTES_PER_XDR_UNIT);
  check("inline for decoding", unit != NULL);
  if (unit) {
    show_long("IXDR_GET_LONG", IXDR_GET_LONG(unit));
    show("IXDR_GET_U_LONG", (long)(IXDR_GET_U_LONG(unit) == 0xFFFFFFFFUL));
    show("IXDR_GET_BOOL", (long)IXDR_GET_BOOL(unit));
    show("IXDR_GET_SHORT", (long)IXDR_GET_SHORT(unit));
  }
  check("no inline past the end", XDR_INLINE(&xdrs, 4) == NULL);

  /* A long that does not fit in a unit, on systems with a wider long:
   * Tolvar refuses it, libtirpc sends its low 32 bits. */
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  l = (long)1 << (sizeof(long) * 8 - 2);
  printf("~ xdr_long out of range: %s\n", sizeof(long) == 4     ? "not possible"
                                          : xdr_long(&xdrs, &l) ? "sent"
                                                                : "refused");

  /* the 64-bit names, each over two units */
  {
    int64_t i64 = -2, i64_in = 0;
    uint64_t u64 = 0xFEDCBA9876543210ULL, u64_in = 0;
    quad_t q = -((quad_t)1 << 40), q_in = 0;
    u_quad_t uq = 1, uq_in = 0;
    quad_t ll = -3, ll_in = 0;
    u_quad_t ull = 0x8000000000000000ULL, ull_in = 0;
    memset(buffer, 0, sizeof buffer);
    xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
    check("encode 64-bit", xdr_int64_t(&xdrs, &i64) && xdr_uint64_t(&xdrs, &u64) && xdr_quad_t(&xdrs, &q) &&
                               xdr_u_quad_t(&xdrs, &uq) && xdr_longlong_t(&xdrs, &ll) &&
                               xdr_u_longlong_t(&xdrs, &ull) && xdr_hyper(&xdrs, &q) && xdr_u_hyper(&xdrs, &uq));
    length = xdr_getpos(&xdrs);
    dump("64-bit", buffer, length);
    xdrmem_create(&xdrs, buffer, length, XDR_DECODE);
    check("decode 64-bit", xdr_int64_t(&xdrs, &i64_in) && xdr_uint64_t(&xdrs, &u64_in) && xdr_quad_t(&xdrs, &q_in) &&
                               xdr_u_quad_t(&xdrs, &uq_in) && xdr_longlong_t(&xdrs, &ll_in) &&
                               xdr_u_longlong_t(&xdrs, &ull_in));
    check("64-bit values", i64_in == i64 && u64_in == u64 && q_in == q && uq_in == uq && ll_in == ll && ull_in == ull);
    show("xdr_sizeof int64_t", (long)xdr_sizeof((xdrproc_t)xdr_int64_t, &i64));
  }

  /* xdr_sizeof of the simplest filters */
  show("xdr_sizeof int", (long)xdr_sizeof((xdrproc_t)xdr_int, &values[0]));
  show("xdr_sizeof wrapstring", (long)xdr_sizeof((xdrproc_t)xdr_wrapstring, &out.name));
  show("xdr_sizeof void", (long)xdr_sizeof((xdrproc_t)xdr_void, NULL));

  printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
