/* Generated filters over memory streams: the types of rpcgen_bench.x through
 * tolvar-rpcgen's output and this library (bench_rpcgen_ours), or through
 * Debian rpcgen's output and libtirpc (bench_rpcgen_tirpc, built with
 * SIDE_TIRPC). One source, so that both sides run the same loops.
 *
 *   bench_rpcgen_ours|bench_rpcgen_tirpc --case NAME [--ms MILLISECONDS]
 *
 * Cases: fixed_encode, fixed_decode, mixed_encode, mixed_decode (into the
 * caller's storage), mixed_decode_free (allocating, then freed),
 * records_encode and records_decode_free (the 10,000 records of the XDR rows,
 * each record one operation); ours also
 * limit_fixed_encode and limit_fixed_decode, the same bytes through a plain
 * byte-swapping loop. A run moves RPCGEN_BATCH messages, one after another in
 * one stream; each message counts as one operation. */
#include "rpcgen_bench.h"
#include "xdr_bench.h"

#ifdef SIDE_TIRPC
typedef XDR side_stream;
#define SIDE_ENCODE XDR_ENCODE
#define SIDE_DECODE XDR_DECODE
#define SIDE_FREE(filter, object) xdr_free((xdrproc_t)(filter), (char *)(object))
#else
typedef xdr_stream side_stream;
#define SIDE_ENCODE XDR_OP_ENCODE
#define SIDE_DECODE XDR_OP_DECODE
#define SIDE_FREE(filter, object) xdr_free((xdr_proc)(filter), (object))
#endif

#define RPCGEN_BATCH 1000u
#define FIXED_WIRE 64u
#define SAMPLE_COUNT 16u
#define TAG_COUNT 4u
#define MIXED_WIRE_MAX 512u

static char wire[RPCGEN_BATCH * MIXED_WIRE_MAX];

static side_stream stream(int op) {
  side_stream xs;
  xdrmem_create(&xs, wire, sizeof wire, op);
  return xs;
}

/* ---- the fixed struct ---- */

static bench_fixed fixed_source[RPCGEN_BATCH], fixed_target[RPCGEN_BATCH];

static void make_fixed(void) {
  for (unsigned i = 0; i < RPCGEN_BATCH; i++) {
    bench_fixed *f = &fixed_source[i];
    f->id = (int)i;
    f->flags = i * 2654435761u;
    f->x = -(int)i;
    f->y = (int)(i * 7);
    f->z = (int)(i ^ 0x5a5a);
    f->mode = i % 5;
    f->valid = (int)(i % 2);
    f->state = (bench_state)(i % 3);
    for (unsigned k = 0; k < 8; k++) f->counters[k] = (int)(i * 8 + k);
  }
}

static int fixed_encode(void) {
  side_stream xs = stream(SIDE_ENCODE);
  for (unsigned i = 0; i < RPCGEN_BATCH; i++)
    if (!xdr_bench_fixed(&xs, &fixed_source[i])) return 0;
  return 1;
}

static int fixed_decode(void) {
  side_stream xs = stream(SIDE_DECODE);
  for (unsigned i = 0; i < RPCGEN_BATCH; i++)
    if (!xdr_bench_fixed(&xs, &fixed_target[i]) || fixed_target[i].id != (int)i) return 0;
  return 1;
}

/* ---- the struct with strings and arrays ---- */

static bench_mixed mixed_source[RPCGEN_BATCH], mixed_target[RPCGEN_BATCH];
static char source_names[RPCGEN_BATCH][MIXED_NAME_MAX + 1], target_names[RPCGEN_BATCH][MIXED_NAME_MAX + 1];
static int source_samples[RPCGEN_BATCH][SAMPLE_COUNT], target_samples[RPCGEN_BATCH][MIXED_SAMPLES_MAX];
static char source_tag_text[RPCGEN_BATCH][TAG_COUNT][MIXED_TAG_MAX + 1];
static char target_tag_text[RPCGEN_BATCH][MIXED_TAGS_MAX][MIXED_TAG_MAX + 1];
static bench_tag source_tags[RPCGEN_BATCH][TAG_COUNT], target_tags[RPCGEN_BATCH][MIXED_TAGS_MAX];

/* Message i: a name of 20 letters, 16 samples, 4 tags of 5 to 8 letters. */
static void make_mixed(void) {
  for (unsigned i = 0; i < RPCGEN_BATCH; i++) {
    bench_mixed *m = &mixed_source[i];
    m->id = i;
    for (unsigned k = 0; k < 20; k++) source_names[i][k] = (char)('a' + (i * 7 + k) % 26);
    m->name = source_names[i];
    for (unsigned k = 0; k < SAMPLE_COUNT; k++) source_samples[i][k] = (int)(i * 31 + k);
    m->samples.samples_len = SAMPLE_COUNT;
    m->samples.samples_val = source_samples[i];
    for (unsigned t = 0; t < TAG_COUNT; t++) {
      unsigned length = 5 + (i + t) % 4;
      for (unsigned k = 0; k < length; k++) source_tag_text[i][t][k] = (char)('A' + (i + t * 3 + k) % 26);
      source_tags[i][t] = source_tag_text[i][t];
    }
    m->tags.tags_len = TAG_COUNT;
    m->tags.tags_val = source_tags[i];
    for (unsigned k = 0; k < 16; k++) m->digest[k] = (char)(i + k * 13);
  }
}

static int mixed_encode(void) {
  side_stream xs = stream(SIDE_ENCODE);
  for (unsigned i = 0; i < RPCGEN_BATCH; i++)
    if (!xdr_bench_mixed(&xs, &mixed_source[i])) return 0;
  return 1;
}

/* Decoding into the caller's storage: the string, the arrays and every tag
 * point at room of their own, as a server that reuses its buffers sets them
 * before each message. */
static int mixed_decode(void) {
  side_stream xs = stream(SIDE_DECODE);
  for (unsigned i = 0; i < RPCGEN_BATCH; i++) {
    bench_mixed *m = &mixed_target[i];
    m->name = target_names[i];
    m->samples.samples_val = target_samples[i];
    for (unsigned t = 0; t < MIXED_TAGS_MAX; t++) target_tags[i][t] = target_tag_text[i][t];
    m->tags.tags_val = target_tags[i];
    if (!xdr_bench_mixed(&xs, m) || m->id != i || m->samples.samples_len != SAMPLE_COUNT) return 0;
  }
  return 1;
}

static int mixed_decode_free(void) {
  side_stream xs = stream(SIDE_DECODE);
  for (unsigned i = 0; i < RPCGEN_BATCH; i++) {
    bench_mixed m;
    memset(&m, 0, sizeof m);
    int ok = xdr_bench_mixed(&xs, &m) && m.id == i && m.tags.tags_len == TAG_COUNT;
    SIDE_FREE(xdr_bench_mixed, &m);
    if (!ok) return 0;
  }
  return 1;
}

/* ---- the records workload ---- */

static bench_record record_source[BENCH_RECORDS];
static char record_names[BENCH_RECORDS][BENCH_NAME_LENGTH + 1];
static int record_extras[BENCH_RECORDS];
static bench_records records_source = {BENCH_RECORDS, record_source};

static void make_records(void) {
  for (unsigned i = 0; i < BENCH_RECORDS; i++) {
    bench_record_name(i, record_names[i]);
    record_extras[i] = (int)(i * 3);
    record_source[i].id = (int)i;
    record_source[i].name = record_names[i];
    record_source[i].extra = i % 2 ? &record_extras[i] : NULL;
  }
}

static int records_encode(void) {
  side_stream xs = stream(SIDE_ENCODE);
  return xdr_bench_records(&xs, &records_source);
}

static int records_decode_free(void) {
  side_stream xs = stream(SIDE_DECODE);
  bench_records r;
  memset(&r, 0, sizeof r);
  int ok = xdr_bench_records(&xs, &r) && r.bench_records_len == BENCH_RECORDS;
  SIDE_FREE(xdr_bench_records, &r);
  return ok;
}

/* ---- the limit: the fixed struct's bytes through a plain loop ---- */

#ifndef SIDE_TIRPC
static inline void put_be(char *at, uint32_t v) {
  v = __builtin_bswap32(v);
  memcpy(at, &v, 4);
}
static inline uint32_t get_be(const char *at) {
  uint32_t v;
  memcpy(&v, at, 4);
  return __builtin_bswap32(v);
}

/* What the filters do per message, without a stream: room checked, then
 * sixteen units swapped. */
static int limit_fixed_encode(void) {
  char *restrict w = wire;
  const bench_fixed *restrict f = fixed_source;
  uint32_t left = sizeof wire;
  for (unsigned i = 0; i < RPCGEN_BATCH; i++, w += FIXED_WIRE, left -= FIXED_WIRE) {
    if (left < FIXED_WIRE) return 0;
    put_be(w, (uint32_t)f[i].id);
    put_be(w + 4, f[i].flags);
    put_be(w + 8, (uint32_t)f[i].x);
    put_be(w + 12, (uint32_t)f[i].y);
    put_be(w + 16, (uint32_t)f[i].z);
    put_be(w + 20, f[i].mode);
    put_be(w + 24, f[i].valid ? 1u : 0u);
    put_be(w + 28, (uint32_t)f[i].state);
    for (unsigned k = 0; k < 8; k++) put_be(w + 32 + 4 * k, (uint32_t)f[i].counters[k]);
  }
  return 1;
}

static int limit_fixed_decode(void) {
  const char *restrict w = wire;
  bench_fixed *restrict f = fixed_target;
  uint32_t left = sizeof wire;
  for (unsigned i = 0; i < RPCGEN_BATCH; i++, w += FIXED_WIRE, left -= FIXED_WIRE) {
    if (left < FIXED_WIRE) return 0;
    f[i].id = (int32_t)get_be(w);
    f[i].flags = get_be(w + 4);
    f[i].x = (int32_t)get_be(w + 8);
    f[i].y = (int32_t)get_be(w + 12);
    f[i].z = (int32_t)get_be(w + 16);
    f[i].mode = get_be(w + 20);
    f[i].valid = get_be(w + 24) != 0;
    f[i].state = (bench_state)(int32_t)get_be(w + 28);
    for (unsigned k = 0; k < 8; k++) f[i].counters[k] = (int32_t)get_be(w + 32 + 4 * k);
    if (f[i].id != (int32_t)i) return 0;
  }
  return 1;
}
#endif

typedef struct {
  const char *name;
  bench_case_fn fn;
  bench_case_fn prepare; /* fills the wire for a decode */
  double per_run;        /* operations a run does; 0: RPCGEN_BATCH messages */
} rpcgen_case;

static const rpcgen_case cases[] = {
    {"fixed_encode", fixed_encode, NULL, 0},
    {"fixed_decode", fixed_decode, fixed_encode, 0},
    {"mixed_encode", mixed_encode, NULL, 0},
    {"mixed_decode", mixed_decode, mixed_encode, 0},
    {"mixed_decode_free", mixed_decode_free, mixed_encode, 0},
    {"records_encode", records_encode, NULL, BENCH_RECORDS},
    {"records_decode_free", records_decode_free, records_encode, BENCH_RECORDS},
#ifndef SIDE_TIRPC
    {"limit_fixed_encode", limit_fixed_encode, NULL, 0},
    {"limit_fixed_decode", limit_fixed_decode, fixed_encode, 0},
#endif
};

int main(int argc, char **argv) {
  bench_time_limit(120);
  const char *name = bench_opt(argc, argv, "--case", "");
  double ms = bench_opt_double(argc, argv, "--ms", 200);
  make_fixed();
  make_mixed();
  make_records();
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    if (strcmp(cases[i].name, name) != 0) continue;
    if (cases[i].prepare && !cases[i].prepare()) return 1;
    return bench_run_case(name, cases[i].fn, cases[i].per_run ? cases[i].per_run : RPCGEN_BATCH, ms);
  }
  fprintf(stderr, "unknown case %s\n", name);
  return 2;
}
