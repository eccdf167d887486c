/* The frame of the RPC client programs (ours and libtirpc's): N client
 * processes that call for a fixed window of time, together.
 *
 * Each child sets up its own client handle, warms up until the common start,
 * counts the calls that complete inside the window and hands the count to the
 * parent through a pipe. The parent prints one JSON line:
 * {"calls":C,"seconds":S,"calls_per_second":R,"failures":F}. Plain C,
 * header-only. */
#ifndef TOLVAR_BENCH_CLIENT_FRAME_H
#define TOLVAR_BENCH_CLIENT_FRAME_H

#include <sys/wait.h>

#include "bench_util.h"

struct bench_client_ops {
  int (*setup)(void); /* in the child: make the client; 0 on failure */
  int (*call)(void);  /* one call; 0 on failure */
};

struct bench_child_result {
  uint64_t calls;
  uint64_t failures;
};

static inline int bench_run_clients(const struct bench_client_ops *ops, int clients, double warmup, double seconds) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  uint64_t from = bench_now_ns() + (uint64_t)((0.05 + warmup) * 1e9);
  uint64_t to = from + (uint64_t)(seconds * 1e9);
  for (int i = 0; i < clients; i++) {
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid > 0) continue;
    close(fds[0]);
    struct bench_child_result r = {0, 0};
    if (!ops->setup()) {
      r.failures = 1;
    } else {
      for (;;) {
        int ok = ops->call();
        uint64_t now = bench_now_ns();
        if (!ok) {
          r.failures++;
          if (r.failures > 100) break;
        } else if (now >= from && now < to) {
          r.calls++;
        }
        if (now >= to) break;
      }
    }
    if (write(fds[1], &r, sizeof r) != (ssize_t)sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  struct bench_child_result total = {0, 0}, r;
  for (int i = 0; i < clients; i++) {
    if (read(fds[0], &r, sizeof r) != (ssize_t)sizeof r) {
      total.failures++;
      continue;
    }
    total.calls += r.calls, total.failures += r.failures;
  }
  while (wait(NULL) > 0) {
  }
  printf("{\"calls\":%llu,\"seconds\":%.6f,\"calls_per_second\":%.1f,\"failures\":%llu}\n",
         (unsigned long long)total.calls, seconds, total.calls / seconds, (unsigned long long)total.failures);
  return total.failures ? 1 : 0;
}

#endif
