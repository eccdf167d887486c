/* Small helpers every benchmark program shares: a monotonic clock, option
 * parsing and a time limit that ends a stuck process. Plain C (the libtirpc
 * programs include it too); header-only. */
#ifndef TOLVAR_BENCH_UTIL_H
#define TOLVAR_BENCH_UTIL_H

#include <signal.h>
#include <sys/resource.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static inline uint64_t bench_now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

/* The value after "--name" in argv, or fallback. */
static inline const char *bench_opt(int argc, char **argv, const char *name, const char *fallback) {
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

static inline int bench_flag(int argc, char **argv, const char *name) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], name) == 0) return 1;
  return 0;
}

static inline double bench_opt_double(int argc, char **argv, const char *name, double fallback) {
  const char *v = bench_opt(argc, argv, name, NULL);
  return v ? atof(v) : fallback;
}

static inline long bench_opt_long(int argc, char **argv, const char *name, long fallback) {
  const char *v = bench_opt(argc, argv, name, NULL);
  return v ? strtol(v, NULL, 0) : fallback;
}

/* Every program ends by itself: SIGALRM's default action kills it once the
 * limit has passed, whatever it is waiting for. */
static inline void bench_time_limit(unsigned seconds) { alarm(seconds); }

/* Raises this process's descriptor limit to its hard limit, for rows of
 * thousands of connections; the limit afterwards. */
static inline long bench_raise_descriptor_limit(void) {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return -1;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return (long)r.rlim_cur;
}

static inline void bench_sleep_ms(unsigned ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

/* Resident set of a process in bytes (VmRSS), or -1. */
static inline long bench_rss_bytes(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/status", pid);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

#endif
