/* The frame of the RPC client programs (ours and libtirpc's): N client
 * processes that call for a fixed window of time, together.
 *
 * The frame never calls into a program; a program drives it:
 *
 *   struct bench_clients run;
 *   if (bench_fork_clients(&run, clients, warmup, seconds)) {  // in a child
 *     struct bench_tally t = {0, 0};
 *     if (!make_client()) t.failures = 1;
 *     else while (bench_count(&run, &t, one_call())) {}
 *     bench_child_done(&run, &t);                              // does not return
 *   }
 *   return bench_clients_report(&run);                         // in the parent
 *
 * Each child warms up until the common start, counts the calls that complete
 * inside the window and hands its tally to the parent through a pipe. The
 * parent prints one JSON line:
 * {"calls":C,"seconds":S,"calls_per_second":R,"failures":F}. Plain C,
 * header-only. */
#ifndef TOLVAR_BENCH_CLIENT_FRAME_H
#define TOLVAR_BENCH_CLIENT_FRAME_H

#include <sys/wait.h>

#include "bench_util.h"

struct bench_clients {
  int fds[2];
  int forked;
  uint64_t from, to;
  double seconds;
};

struct bench_tally {
  uint64_t calls;
  uint64_t failures;
};

/* Forks the clients: answers 1 in each child and 0 in the parent (also when
 * a fork failed; the report then counts the missing child as a failure). */
static inline int bench_fork_clients(struct bench_clients *run, int clients, double warmup, double seconds) {
  run->forked = 0;
  run->seconds = seconds;
  run->from = bench_now_ns() + (uint64_t)((0.05 + warmup) * 1e9);
  run->to = run->from + (uint64_t)(seconds * 1e9);
  if (pipe(run->fds) != 0) return 0;
  for (int i = 0; i < clients; i++) {
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      close(run->fds[0]);
      return 1;
    }
    run->forked++;
  }
  close(run->fds[1]);
  return 0;
}

/* Counts one call's outcome; answers 0 once the child should stop (the
 * window has closed, or too many calls failed). */
static inline int bench_count(const struct bench_clients *run, struct bench_tally *t, int ok) {
  uint64_t now = bench_now_ns();
  if (!ok) {
    if (++t->failures > 100) return 0;
  } else if (now >= run->from && now < run->to) {
    t->calls++;
  }
  return now < run->to;
}

static inline void bench_child_done(const struct bench_clients *run, const struct bench_tally *t) {
  _exit(write(run->fds[1], t, sizeof *t) == (ssize_t)sizeof *t ? 0 : 1);
}

/* Collects the children's tallies, prints the JSON line and answers the exit
 * status. */
static inline int bench_clients_report(struct bench_clients *run) {
  struct bench_tally total = {0, 0}, t;
  if (run->forked == 0) total.failures = 1;
  for (int i = 0; i < run->forked; i++) {
    if (read(run->fds[0], &t, sizeof t) != (ssize_t)sizeof t) {
      total.failures++;
      continue;
    }
    total.calls += t.calls, total.failures += t.failures;
  }
  while (wait(NULL) > 0) {
  }
  printf("{\"calls\":%llu,\"seconds\":%.6f,\"calls_per_second\":%.1f,\"failures\":%llu}\n",
         (unsigned long long)total.calls, run->seconds, total.calls / run->seconds, (unsigned long long)total.failures);
  return total.failures ? 1 : 0;
}

#endif
