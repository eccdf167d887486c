/* A counting allocator: malloc, calloc, realloc and the aligned forms are
 * interposed in the benchmark process and counted per thread role while
 * counting is armed. Plain C. */
#ifndef TOLVAR_BENCH_ALLOC_COUNTER_H
#define TOLVAR_BENCH_ALLOC_COUNTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { BENCH_ROLE_NONE = 0, BENCH_ROLE_CLIENT = 1, BENCH_ROLE_SERVER = 2 };

/* The role of the calling thread; its allocations count under it. */
void bench_alloc_role(int role);
/* Starts (1) or stops (0) counting; starting clears the counts. */
void bench_alloc_arm(int on);
/* Allocations made under a role while armed. */
uint64_t bench_alloc_count(int role);

#ifdef __cplusplus
}
#endif

#endif
