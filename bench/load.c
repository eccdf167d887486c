/* The wire-level load generator: plain sockets and poll, pre-encoded RPC
 * calls, one call in flight per connection. Against bench_raw_server with one
 * connection it is the raw ping-pong (the limit of a client); against any
 * server with many connections it measures the server alone, with the same
 * client cost whichever server answers.
 *
 *   bench_load --port P [--host 127.0.0.1] [--proto udp|tcp] [--conns N]
 *              [--threads T] [--seconds S] [--warmup S]
 *              [--proc null|sleep|bytes|read] [--size BYTES] [--pingpong]
 *   bench_load --port P --hold N --server-pid PID
 *
 * The window of measurement opens once the warm-up has passed and every
 * connection has completed at least one call (so a server still accepting
 * the last connections does not count them as starved); if that takes longer
 * than WARM_LIMIT_S, or no connection warms for WARM_STALL_NS (a server that
 * never serves some), the window opens anyway and the connections still cold
 * are reported. Prints one JSON line: calls, seconds, calls_per_second,
 * p50_us, p99_us, min_calls (the fewest calls any connection completed in
 * the window), starved (connections that completed none in it), cold
 * (connections without a call when it opened), warm_us (how long the warm-up
 * took), retransmits. --size is the argument's length for BYTES and the
 * reply's for READ. With --pingpong one connection calls with blocking send
 * and recv and no poll: two system calls per call, the fastest plain client.
 * With --hold it opens N TCP connections,
 * makes one call on each, and prints the server's resident memory before and
 * after (bytes_per_connection). */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <sys/socket.h>

#include "bench_protocol.h"
#include "bench_util.h"

#define HIST_BUCKETS 200000         /* 1 us each: up to 200 ms, the rest in the last */
#define WARM_LIMIT_S 20             /* the longest wait for every connection's first call */
#define WARM_STALL_NS 3000000000ull /* ... or for the next one, once none comes */

struct conn {
  int fd;
  uint32_t xid;
  uint64_t sent_ns;
  uint64_t calls;
  int warm;           /* has completed a call */
  uint32_t mark_have; /* TCP: bytes of the current fragment mark read so far */
  unsigned char mark[4];
  uint32_t left; /* TCP: bytes of the current fragment still to read */
  int last;      /* TCP: the current fragment ends the record */
  uint32_t xid_have;
  unsigned char reply_xid[4];
};

struct worker {
  pthread_t thread;
  struct conn *conns;
  int count;
  uint64_t calls;
  uint64_t retransmits;
  uint32_t *hist;
  unsigned char *request; /* this thread's copy of the call; the xid changes */
  unsigned char *buffer;  /* for recv */
};

static struct sockaddr_in server;
static int tcp;
static uint32_t proc = BENCH_PROC_NULL;
static unsigned char *request; /* a whole call: TCP record mark included */
static size_t request_len;
static int nconns;
static uint64_t start_ns, warm_until, measure_seconds_ns;
/* both UINT64_MAX until the window opens; set once, by whichever thread sees
 * the last connection warm or the warm-up limit pass (the end first, so that
 * no thread sees a window that is open without an end) */
static _Atomic uint64_t measure_from = UINT64_MAX, measure_to = UINT64_MAX;
static atomic_int warmed, cold_at_open;
static _Atomic uint64_t last_warmed_ns;
static atomic_flag window_opened = ATOMIC_FLAG_INIT;

static void open_window(uint64_t now) {
  if (atomic_flag_test_and_set(&window_opened)) return;
  uint64_t from = now > warm_until ? now : warm_until;
  atomic_store(&cold_at_open, nconns - atomic_load(&warmed));
  atomic_store(&measure_to, from + measure_seconds_ns);
  atomic_store(&measure_from, from);
}

static void build_request(uint32_t size) {
  uint32_t args = proc == BENCH_PROC_BYTES ? 4 + ((size + 3) & ~3u) : proc == BENCH_PROC_READ ? BENCH_READ_ARGS : 0;
  uint32_t body = BENCH_CALL_HEADER + args;
  request_len = (tcp ? 4 : 0) + body;
  request = calloc(1, request_len);
  uint32_t *w = (uint32_t *)(request + (tcp ? 4 : 0));
  if (tcp) {
    uint32_t mark = htonl(0x80000000u | body);
    memcpy(request, &mark, 4);
  }
  /* xid, CALL, rpcvers 2, program, version, procedure, AUTH_NONE twice */
  w[1] = htonl(0), w[2] = htonl(2), w[3] = htonl(BENCH_PROGRAM), w[4] = htonl(BENCH_VERSION), w[5] = htonl(proc);
  if (proc == BENCH_PROC_BYTES) w[10] = htonl(size);
  if (proc == BENCH_PROC_READ) w[10] = htonl(7), w[13] = htonl(size); /* file 7, offset 0 */
}

static int send_call(struct worker *w, struct conn *c) {
  c->xid++;
  uint32_t xid = htonl(c->xid);
  memcpy(w->request + (tcp ? 4 : 0), &xid, 4);
  size_t off = 0;
  while (off < request_len) {
    ssize_t n = send(c->fd, w->request + off, request_len - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {c->fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      return 0;
    }
    off += (size_t)n;
  }
  c->sent_ns = bench_now_ns();
  c->mark_have = 0, c->left = 0, c->xid_have = 0;
  return 1;
}

static int connect_one(void) {
  int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  if (connect(fd, (struct sockaddr *)&server, sizeof server) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  if (tcp) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/* A reply arrived in full: record it and send the next call. */
static int complete(struct worker *w, struct conn *c, uint64_t now) {
  uint32_t xid;
  memcpy(&xid, c->reply_xid, 4);
  if (ntohl(xid) != c->xid) return 1; /* a late answer to a retransmission */
  if (!c->warm) {
    c->warm = 1;
    atomic_store(&last_warmed_ns, now);
    if (atomic_fetch_add(&warmed, 1) + 1 == nconns) open_window(now);
  }
  uint64_t from = atomic_load(&measure_from), to = atomic_load(&measure_to);
  if (now >= from && now < to) {
    uint64_t us = (now - c->sent_ns) / 1000;
    w->hist[us < HIST_BUCKETS ? us : HIST_BUCKETS - 1]++;
    w->calls++;
    c->calls++;
  }
  return now < to ? send_call(w, c) : 1;
}

/* Reads what is there; answers 0 when the connection failed. */
#define RECV_BUFFER 65536

/* Reads what is there; answers 0 when the connection failed. A TCP reply may
 * come in several fragments; it is complete at the end of the last. */
static int on_readable(struct worker *w, struct conn *c) {
  unsigned char *buffer = w->buffer;
  ssize_t got = recv(c->fd, buffer, RECV_BUFFER, 0);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return 0;
  uint64_t now = bench_now_ns();
  if (!tcp) {
    if (got < 4) return 1;
    memcpy(c->reply_xid, buffer, 4);
    return complete(w, c, now);
  }
  for (ssize_t i = 0; i < got;) {
    if (c->mark_have < 4) {
      c->mark[c->mark_have++] = buffer[i++];
      if (c->mark_have == 4) {
        uint32_t mark;
        memcpy(&mark, c->mark, 4);
        c->last = (ntohl(mark) & 0x80000000u) != 0;
        c->left = ntohl(mark) & 0x7fffffffu;
      }
    } else {
      uint32_t take = (size_t)(got - i) < c->left ? (uint32_t)(got - i) : c->left;
      for (; c->xid_have < 4 && take > 0; take--, c->left--) c->reply_xid[c->xid_have++] = buffer[i++];
      i += take, c->left -= take;
    }
    if (c->mark_have == 4 && c->left == 0) {
      c->mark_have = 0;
      if (c->last && !complete(w, c, now)) return 0;
    }
  }
  return 1;
}

/* One connection, blocking: send, then recv until the reply is complete. A
 * receive time-out stands in for poll's, so a lost datagram is sent again. */
static void pingpong(struct worker *w) {
  struct conn *c = &w->conns[0];
  struct timeval wait = {0, 200000};
  setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (!send_call(w, c)) return;
  while (bench_now_ns() < atomic_load(&measure_to)) {
    if (!on_readable(w, c)) return;
    if (!tcp && bench_now_ns() - c->sent_ns > 200000000u) {
      w->retransmits++;
      if (!send_call(w, c)) return;
    }
    if (bench_now_ns() >= start_ns + WARM_LIMIT_S * 1000000000ull) open_window(bench_now_ns());
  }
}

static void *worker_main(void *arg) {
  struct worker *w = arg;
  struct pollfd *fds = calloc((size_t)w->count, sizeof *fds);
  for (int i = 0; i < w->count; i++) {
    fds[i].fd = w->conns[i].fd, fds[i].events = POLLIN;
    if (!send_call(w, &w->conns[i])) fds[i].fd = -1;
  }
  for (;;) {
    uint64_t now = bench_now_ns();
    if (now >= atomic_load(&measure_to)) break;
    if (now >= start_ns + WARM_LIMIT_S * 1000000000ull || now >= atomic_load(&last_warmed_ns) + WARM_STALL_NS)
      open_window(now);
    int ready = poll(fds, (nfds_t)w->count, 50);
    if (ready < 0 && errno != EINTR) break;
    now = bench_now_ns();
    for (int i = 0; i < w->count; i++) {
      struct conn *c = &w->conns[i];
      if (fds[i].fd < 0) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!on_readable(w, c)) fds[i].fd = -1;
      } else if (!tcp && now - c->sent_ns > 200000000u) {
        /* a datagram lost on the way: send the call again, as a client does */
        w->retransmits++;
        if (!send_call(w, c)) fds[i].fd = -1;
      }
    }
  }
  free(fds);
  return NULL;
}

static double percentile(const uint32_t *hist, uint64_t total, double q) {
  uint64_t want = (uint64_t)(q * (double)total), seen = 0;
  for (int i = 0; i < HIST_BUCKETS; i++) {
    seen += hist[i];
    if (seen > want) return i + 0.5;
  }
  return HIST_BUCKETS;
}

/* Holds N idle connections, each after one call, and reports what they cost
 * the server in resident memory. */
static int hold(int n, long pid) {
  long before = bench_rss_bytes(pid);
  int *fds = calloc((size_t)n, sizeof *fds);
  struct worker w = {0};
  w.request = request;
  w.buffer = malloc(RECV_BUFFER);
  int opened = 0;
  for (; opened < n; opened++) {
    struct conn c = {0};
    if ((c.fd = fds[opened] = connect_one()) < 0 || !send_call(&w, &c)) break;
    /* a blocking read of the whole reply record */
    unsigned char reply[4 + BENCH_REPLY_HEADER];
    size_t have = 0;
    while (have < sizeof reply) {
      ssize_t got = recv(c.fd, reply + have, sizeof reply - have, 0);
      if (got <= 0) break;
      have += (size_t)got;
    }
    if (have < sizeof reply) break;
  }
  bench_sleep_ms(300);
  long after = bench_rss_bytes(pid);
  printf("{\"connections\":%d,\"rss_before\":%ld,\"rss_after\":%ld,\"bytes_per_connection\":%.1f}\n", opened, before,
         after, opened ? (double)(after - before) / opened : 0.0);
  for (int i = 0; i < opened; i++) close(fds[i]);
  return opened == n ? 0 : 1;
}

int main(int argc, char **argv) {
  double seconds = bench_opt_double(argc, argv, "--seconds", 1.0);
  double warmup = bench_opt_double(argc, argv, "--warmup", 0.1);
  bench_time_limit((unsigned)(seconds + warmup) + WARM_LIMIT_S + 60);
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons((uint16_t)bench_opt_long(argc, argv, "--port", 0));
  inet_aton(bench_opt(argc, argv, "--host", "127.0.0.1"), &server.sin_addr);
  tcp = strcmp(bench_opt(argc, argv, "--proto", "tcp"), "tcp") == 0;
  const char *p = bench_opt(argc, argv, "--proc", "null");
  proc = bench_procedure(p);
  if (proc == BENCH_PROC_ADD) {
    printf("{\"error\":\"the load generator has no arguments for add\"}\n");
    return 1;
  }
  build_request((uint32_t)bench_opt_long(argc, argv, "--size", 0));

  long held = bench_opt_long(argc, argv, "--hold", 0);
  if (held > 0) {
    tcp = 1;
    free(request);
    build_request(0);
    return hold((int)held, bench_opt_long(argc, argv, "--server-pid", 0));
  }

  nconns = (int)bench_opt_long(argc, argv, "--conns", 1);
  if (bench_raise_descriptor_limit() < nconns + 16) {
    printf("{\"error\":\"the descriptor limit is below %d connections\"}\n", nconns);
    return 1;
  }
  int nthreads = (int)bench_opt_long(argc, argv, "--threads", 1);
  if (nthreads > nconns) nthreads = nconns;
  struct conn *conns = calloc((size_t)nconns, sizeof *conns);
  for (int i = 0; i < nconns; i++) {
    if ((conns[i].fd = connect_one()) < 0) {
      printf("{\"error\":\"connect %d: %s\"}\n", i, strerror(errno));
      return 1;
    }
    conns[i].xid = (uint32_t)i << 20;
  }
  /* one request buffer per thread: send_call writes the xid into it */
  struct worker *workers = calloc((size_t)nthreads, sizeof *workers);
  start_ns = bench_now_ns();
  atomic_store(&last_warmed_ns, start_ns);
  warm_until = start_ns + (uint64_t)(warmup * 1e9);
  measure_seconds_ns = (uint64_t)(seconds * 1e9);
  int at = 0;
  for (int t = 0; t < nthreads; t++) {
    struct worker *w = &workers[t];
    w->conns = conns + at;
    w->count = nconns / nthreads + (t < nconns % nthreads);
    at += w->count;
    w->hist = calloc(HIST_BUCKETS, sizeof *w->hist);
    w->request = malloc(request_len);
    memcpy(w->request, request, request_len);
    w->buffer = malloc(RECV_BUFFER);
  }
  if (bench_flag(argc, argv, "--pingpong") && nconns == 1) {
    pingpong(&workers[0]);
  } else if (nthreads == 1) {
    worker_main(&workers[0]);
  } else {
    for (int t = 0; t < nthreads; t++) pthread_create(&workers[t].thread, NULL, worker_main, &workers[t]);
    for (int t = 0; t < nthreads; t++) pthread_join(workers[t].thread, NULL);
  }

  uint64_t calls = 0, retransmits = 0, min_calls = UINT64_MAX;
  int starved = 0;
  uint32_t *hist = workers[0].hist;
  for (int t = 0; t < nthreads; t++) {
    calls += workers[t].calls, retransmits += workers[t].retransmits;
    if (t > 0)
      for (int i = 0; i < HIST_BUCKETS; i++) hist[i] += workers[t].hist[i];
  }
  for (int i = 0; i < nconns; i++) {
    if (conns[i].calls < min_calls) min_calls = conns[i].calls;
    starved += conns[i].calls == 0;
    close(conns[i].fd);
  }
  printf("{\"calls\":%llu,\"seconds\":%.6f,\"calls_per_second\":%.1f,\"p50_us\":%.1f,\"p99_us\":%.1f,"
         "\"min_calls\":%llu,\"starved\":%d,\"cold\":%d,\"warm_us\":%.0f,\"retransmits\":%llu,"
         "\"bytes_per_second\":%.1f}\n",
         (unsigned long long)calls, seconds, calls / seconds, percentile(hist, calls, 0.5),
         percentile(hist, calls, 0.99), (unsigned long long)min_calls, starved, atomic_load(&cold_at_open),
         (double)(atomic_load(&measure_from) - start_ns) / 1000.0, (unsigned long long)retransmits,
         calls * (double)request_len / seconds);
  return 0;
}
