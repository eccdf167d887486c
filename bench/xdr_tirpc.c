/* The same XDR microbenchmarks as bench_xdr_ours, run by the platform's ONC
 * RPC library (libtirpc, public API) in a process of its own.
 *
 *   bench_xdr_tirpc --case NAME [--ms MILLISECONDS]
 *
 * Cases: array_encode, array_decode, bytes_encode, bytes_decode, call_encode,
 * call_decode, reply_encode, reply_decode, records_encode, records_decode,
 * records_decode_free. */
#include <rpc/rpc.h>

#include "bench_protocol.h"
#include "xdr_bench.h"

/* xdr_void with the filter signature, so that no cast changes its type */
static bool_t xdr_nothing(XDR *xdrs, void *unused) {
  (void)xdrs;
  (void)unused;
  return TRUE;
}

/* Static storage keeps these megabytes off the stack. As one process runs one case, the decodes
   can share the buffers with the encodes that fill them. */
static int ints[BENCH_ARRAY_COUNT];
static char wire[4 + 4 * BENCH_ARRAY_COUNT + 64];
static char bytes[BENCH_BYTES_SIZE];
static char header_wire[BENCH_HEADER_BATCH * 64];
/* Room for the longest credential or verifier body the protocol allows, so a decoded body of any
   permitted length fits. */
static char cred_body[MAX_AUTH_BYTES], verf_body[MAX_AUTH_BYTES];

static XDR stream(enum xdr_op op) {
  XDR xs;
  /* sizeof gives the full buffer size here because wire is an array, not a pointer. */
  xdrmem_create(&xs, wire, sizeof wire, op);
  return xs;
}

static int array_encode(void) {
  XDR xs = stream(XDR_ENCODE);
  char *p = (char *)ints;
  u_int n = BENCH_ARRAY_COUNT;
  return xdr_array(&xs, &p, &n, BENCH_ARRAY_COUNT, sizeof(int), (xdrproc_t)xdr_int);
}

static int array_decode(void) {
  XDR xs = stream(XDR_DECODE);
  char *p = (char *)ints;
  /* Must be filled in by the decode; the check on the return line would fail if it stayed 0. The
     non-null p directs the elements into ints without an allocation. */
  u_int n = 0;
  return xdr_array(&xs, &p, &n, BENCH_ARRAY_COUNT, sizeof(int), (xdrproc_t)xdr_int) && n == BENCH_ARRAY_COUNT;
}

static int bytes_encode(void) {
  XDR xs = stream(XDR_ENCODE);
  char *p = bytes;
  u_int n = BENCH_BYTES_SIZE;
  return xdr_bytes(&xs, &p, &n, BENCH_BYTES_MAX);
}

static int bytes_decode(void) {
  XDR xs = stream(XDR_DECODE);
  char *p = bytes;
  u_int n = 0;
  return xdr_bytes(&xs, &p, &n, BENCH_BYTES_MAX) && n == BENCH_BYTES_SIZE;
}

static XDR header_stream(enum xdr_op op) {
  XDR xs;
  xdrmem_create(&xs, header_wire, sizeof header_wire, op);
  return xs;
}

static int call_encode(void) {
  XDR xs = header_stream(XDR_ENCODE);
  struct rpc_msg m;
  /* Leaves flavour and length of the credential and the verifier at zero, so no body bytes are
     written although both bodies point at storage below. */
  memset(&m, 0, sizeof m);
  m.rm_direction = CALL;
  m.rm_call.cb_rpcvers = 2;
  m.rm_call.cb_prog = BENCH_PROGRAM;
  m.rm_call.cb_vers = BENCH_VERSION;
  m.rm_call.cb_proc = BENCH_PROC_ADD;
  m.rm_call.cb_cred.oa_base = cred_body;
  m.rm_call.cb_verf.oa_base = verf_body;
  for (u_int i = 0; i < BENCH_HEADER_BATCH; i++) {
    /* Only the id changes within a batch, so the rest of the message is set up once per run,
       outside this loop. */
    m.rm_xid = i;
    if (!xdr_callmsg(&xs, &m)) return 0;
  }
  return 1;
}

static int call_decode(void) {
  XDR xs = header_stream(XDR_DECODE);
  for (u_int i = 0; i < BENCH_HEADER_BATCH; i++) {
    /* as its server transports do: bodies point at their own storage */
    struct rpc_msg m;
    /* Clears what the previous message left, and is repeated for each message, so it is part of
       the measured cost. */
    memset(&m, 0, sizeof m);
    m.rm_call.cb_cred.oa_base = cred_body;
    m.rm_call.cb_verf.oa_base = verf_body;
    if (!xdr_callmsg(&xs, &m) || m.rm_xid != i) return 0;
  }
  return 1;
}

/* Fills a message for both directions: reply_encode sends it, and reply_decode needs its results
   filter before decoding. The memset has to come first, as it would wipe the fields set after it. */
static void reply_message(struct rpc_msg *m) {
  memset(m, 0, sizeof *m);
  m->rm_direction = REPLY;
  m->rm_reply.rp_stat = MSG_ACCEPTED;
  m->acpted_rply.ar_verf = _null_auth;
  m->acpted_rply.ar_stat = SUCCESS;
  m->acpted_rply.ar_results.where = NULL;
  /* Called with the null pointer set above, which it ignores. It moves no bytes, so the encoded
     reply ends with its accept status. */
  m->acpted_rply.ar_results.proc = (xdrproc_t)xdr_nothing;
}

static int reply_encode(void) {
  XDR xs = header_stream(XDR_ENCODE);
  struct rpc_msg m;
  reply_message(&m);
  for (u_int i = 0; i < BENCH_HEADER_BATCH; i++) {
    m.rm_xid = i;
    if (!xdr_replymsg(&xs, &m)) return 0;
  }
  return 1;
}

static int reply_decode(void) {
  XDR xs = header_stream(XDR_DECODE);
  for (u_int i = 0; i < BENCH_HEADER_BATCH; i++) {
    /* as its client transports do: a verifier without body, results through xdr_void */
    struct rpc_msg m;
    reply_message(&m);
    /* The ids were written as 0, 1, 2 and so on, so a mismatch shows that an earlier reply was
       read with the wrong length. */
    if (!xdr_replymsg(&xs, &m) || m.rm_xid != i) return 0;
  }
  return 1;
}

/* ---- records, through filters on libtirpc's primitives ---- */

struct record {
  int id;
  char *name;
  int *extra;
};

struct record_list {
  u_int count;
  struct record *items;
};

/* Serves encoding, decoding and freeing alike, as each primitive acts on the operation held in xs.
   The name is limited to 16 characters, and xdr_pointer puts a presence word before the optional
   int. */
static bool_t xdr_record(XDR *xs, struct record *r) {
  return xdr_int(xs, &r->id) && xdr_string(xs, &r->name, BENCH_NAME_MAX) &&
         xdr_pointer(xs, (char **)&r->extra, sizeof(int), (xdrproc_t)xdr_int);
}

static bool_t xdr_record_list(XDR *xs, struct record_list *l) {
  /* BENCH_RECORDS is also the upper limit, so a longer count on the wire is refused before it can
     run past target. */
  return xdr_array(xs, (char **)&l->items, &l->count, BENCH_RECORDS, sizeof(struct record), (xdrproc_t)xdr_record);
}

static struct record source[BENCH_RECORDS], target[BENCH_RECORDS];
static int source_extra[BENCH_RECORDS], target_extra[BENCH_RECORDS];
/* Rows of 17 bytes hold a name of the maximum length and its terminator. */
static char source_names[BENCH_RECORDS][BENCH_NAME_MAX + 1], target_names[BENCH_RECORDS][BENCH_NAME_MAX + 1];

static void make_records(void) {
  for (u_int i = 0; i < BENCH_RECORDS; i++) {
    source_extra[i] = (int)(i * 3);
    source[i].id = (int)i;
    source[i].name = source_names[i];
    /* Half of the records lack the int, so both branches of xdr_pointer are measured. All 10,000
       records together encode to 260,004 bytes, below the 280,004 of BENCH_RECORDS_WIRE. */
    source[i].extra = i % 2 ? NULL : &source_extra[i];
    bench_record_name(i, source[i].name);
  }
}

/* as bench_xdr_ours: each record's string and optional int point at storage
 * of their own */
static void aim_target(void) {
  for (u_int i = 0; i < BENCH_RECORDS; i++) {
    target[i].id = 0;
    target[i].name = target_names[i];
    target[i].extra = &target_extra[i];
  }
}

static int records_encode(void) {
  XDR xs = stream(XDR_ENCODE);
  struct record_list l = {BENCH_RECORDS, source};
  return xdr_record_list(&xs, &l);
}

static int records_decode(void) {
  /* Needed before the first decode, as target starts out with null pointers and the filters would
     then allocate the strings and ints. */
  aim_target();
  XDR xs = stream(XDR_DECODE);
  struct record_list l = {0, target};
  return xdr_record_list(&xs, &l) && l.count == BENCH_RECORDS;
}

static int records_decode_free(void) {
  XDR xs = stream(XDR_DECODE);
  /* With no array given, xdr_array allocates one, and the null pointers in it make the string and
     pointer filters allocate as well. */
  struct record_list l = {0, NULL};
  int ok = xdr_record_list(&xs, &l) && l.count == BENCH_RECORDS;
  /* Called whatever ok says, so a decode that failed partway does not leave its blocks behind for
     the next run. */
  xdr_free((xdrproc_t)xdr_record_list, (char *)&l);
  return ok;
}

struct bench_case {
  const char *name;
  bench_case_fn fn;
  double per_run;
  /* Encodes the wire that a decode case reads; null for the encode cases, which need no input
     there. */
  bench_case_fn prepare;
};

static const struct bench_case cases[] = {
    {"array_encode", array_encode, BENCH_ARRAY_COUNT, NULL},
    {"array_decode", array_decode, BENCH_ARRAY_COUNT, array_encode},
    {"bytes_encode", bytes_encode, 1, NULL},
    {"bytes_decode", bytes_decode, 1, bytes_encode},
    {"call_encode", call_encode, BENCH_HEADER_BATCH, NULL},
    {"call_decode", call_decode, BENCH_HEADER_BATCH, call_encode},
    {"reply_encode", reply_encode, BENCH_HEADER_BATCH, NULL},
    {"reply_decode", reply_decode, BENCH_HEADER_BATCH, reply_encode},
    {"records_encode", records_encode, BENCH_RECORDS, NULL},
    {"records_decode", records_decode, BENCH_RECORDS, records_encode},
    {"records_decode_free", records_decode_free, BENCH_RECORDS, records_encode},
};

int main(int argc, char **argv) {
  bench_time_limit(120);
  const char *name = bench_opt(argc, argv, "--case", "");
  double ms = bench_opt_double(argc, argv, "--ms", 200);
  /* Unsigned arithmetic, so the product wraps instead of overflowing. The same formula fills the
     array in bench_xdr_ours, so both programs encode equal values. */
  for (u_int i = 0; i < BENCH_ARRAY_COUNT; i++) ints[i] = (int)(i * 2654435761u);
  for (u_int i = 0; i < BENCH_BYTES_SIZE; i++) bytes[i] = (char)(i * 31);
  make_records();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    if (strcmp(cases[i].name, name) != 0) continue;
    /* Not timed, and done once: decoding leaves the wire as it was. A failure here ends the
       program with status 1. */
    if (cases[i].prepare && !cases[i].prepare()) return 1;
    return bench_run_case(cases[i].name, cases[i].fn, cases[i].per_run, ms);
  }
  fprintf(stderr, "bench_xdr_tirpc: unknown case '%s'\n", name);
  return 2;
}
