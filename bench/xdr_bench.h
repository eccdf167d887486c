/* The microbenchmark frame both XDR programs share (ours in C++, libtirpc's
 * in C): run one case over and over for a while and print its cost. Plain C,
 * header-only. */
#ifndef TOLVAR_BENCH_XDR_BENCH_H
#define TOLVAR_BENCH_XDR_BENCH_H

#include "bench_util.h"

#define BENCH_ARRAY_COUNT 1000000u
#define BENCH_BYTES_SIZE (1024u * 1024u)
#define BENCH_HEADER_BATCH 1000u /* header cases time this many messages per run */

/* The records workload: an array of BENCH_RECORDS records {int id; string
 * name<BENCH_NAME_MAX> of 12 characters; int *extra (present in every other
 * record)}, each library through filters written on its own primitives. */
#define BENCH_RECORDS 10000u
#define BENCH_NAME_LENGTH 12u
#define BENCH_NAME_MAX 16u
#define BENCH_RECORDS_WIRE (4u + BENCH_RECORDS * 28u) /* at most: 4 + 4 + 12 + 4 + 4 per record */

/* The name of record i: twelve letters. */
static inline void bench_record_name(unsigned i, char *name) {
  for (unsigned k = 0; k < BENCH_NAME_LENGTH; k++) name[k] = (char)('a' + (i * 7u + k) % 26u);
  name[BENCH_NAME_LENGTH] = 0;
}

/* A case: one run does `per_run` operations; answers 0 when a run failed. */
typedef int (*bench_case_fn)(void);

/* Runs fn for about `ms` milliseconds after one warm-up run and prints
 * {"case":...,"ns_per_op":...,"runs":...}. Answers the exit status. */
static inline int bench_run_case(const char *name, bench_case_fn fn, double per_run, double ms) {
  if (!fn()) {
    printf("{\"case\":\"%s\",\"error\":\"run failed\"}\n", name);
    return 1;
  }
  uint64_t budget = (uint64_t)(ms * 1e6), start = bench_now_ns(), now = start;
  long runs = 0;
  while (now - start < budget || runs < 3) {
    if (!fn()) {
      printf("{\"case\":\"%s\",\"error\":\"run failed\"}\n", name);
      return 1;
    }
    runs++;
    now = bench_now_ns();
  }
  printf("{\"case\":\"%s\",\"ns_per_op\":%.4f,\"runs\":%ld}\n", name, (double)(now - start) / ((double)runs * per_run),
         runs);
  return 0;
}

#endif
