/* The limit of a server: plain sockets, the same bytes on the wire as an RPC
 * server, no decoding beyond the record marks and the few words of the call
 * it needs (transaction id, procedure and READ's count).
 *
 *   bench_raw_server [--blocking] [--batching] [--seconds S]
 *
 * Listens on a UDP and a TCP port of 127.0.0.1 chosen by the system, prints
 * {"udp_port":U,"tcp_port":T,"pid":P} and serves until SIGTERM or the time
 * limit. Every call gets the accepted reply of a procedure without results
 * (24 bytes), carrying the call's transaction id; a READ gets its count of
 * data after it. UDP is served by a thread of its own with blocking
 * recvfrom and sendto, two system calls per call, or with --batching by
 * recvmmsg and sendmmsg (every datagram that waits in one receive, their
 * replies in one send: the batching limit). TCP is served by one
 * thread with poll (the single-threaded limit), or with --blocking by a
 * thread per connection with blocking recv and send, two system calls per
 * call (the limit of one client). */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "bench_protocol.h"
#include "bench_util.h"

#define MAX_CONNS 16384
#define CALL_WORDS ((BENCH_CALL_HEADER + BENCH_READ_ARGS) / 4) /* what a reply needs of its call */

struct conn {
  int fd;
  uint32_t mark_have; /* bytes of the 4-byte fragment mark read so far */
  unsigned char mark[4];
  uint32_t body_left; /* bytes of the current fragment still to read */
  int last_fragment;
  uint32_t call_have; /* bytes of the record's first CALL_WORDS words read so far */
  unsigned char call[4 * CALL_WORDS];
};

static const char file[BENCH_BYTES_MAX];

static uint32_t word(const unsigned char *call, int index) {
  uint32_t v;
  memcpy(&v, call + 4 * index, 4);
  return ntohl(v);
}

/* The reply to a call whose first `have` bytes are `call`: its fixed part
 * (record mark, when `marked`, then the 24-byte header and READ's length) in
 * head, the data in iov[1]. Answers the number of iovecs. */
static int make_reply(const unsigned char *call, uint32_t have, int marked, unsigned char *head, struct iovec *iov) {
  int is_read = have >= 4 * CALL_WORDS && word(call, 5) == BENCH_PROC_READ;
  uint32_t count = is_read ? word(call, CALL_WORDS - 1) : 0;
  if (count > BENCH_BYTES_MAX) count = 0;
  uint32_t body = BENCH_REPLY_HEADER + (is_read ? 4 + ((count + 3) & ~3u) : 0);
  unsigned char *h = head;
  if (marked) {
    uint32_t mark = htonl(0x80000000u | body);
    memcpy(h, &mark, 4);
    h += 4;
  }
  memset(h, 0, BENCH_REPLY_HEADER);
  memcpy(h, call, 4); /* the xid */
  h[7] = 1;           /* REPLY; then MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS: zeros */
  h += BENCH_REPLY_HEADER;
  if (is_read) {
    uint32_t n = htonl(count);
    memcpy(h, &n, 4);
    h += 4;
  }
  iov[0].iov_base = head;
  iov[0].iov_len = (size_t)(h - head);
  iov[1].iov_base = (void *)file; /* zeros: the padding too */
  iov[1].iov_len = (count + 3) & ~3u;
  return iov[1].iov_len ? 2 : 1;
}

static int bound_socket(int type, uint16_t *port) {
  int fd = socket(AF_INET, type, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (struct sockaddr *)&a, &len) != 0) {
    perror("bench_raw_server: bind");
    exit(1);
  }
  *port = ntohs(a.sin_port);
  return fd;
}

static int send_all(int fd, struct iovec *iov, int n) {
  struct msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = iov, m.msg_iovlen = (size_t)n;
  for (;;) {
    ssize_t sent = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      return 0;
    }
    while (m.msg_iovlen > 0 && (size_t)sent >= m.msg_iov[0].iov_len) {
      sent -= (ssize_t)m.msg_iov[0].iov_len;
      m.msg_iov++, m.msg_iovlen--;
    }
    if (m.msg_iovlen == 0) return 1;
    m.msg_iov[0].iov_base = (char *)m.msg_iov[0].iov_base + sent;
    m.msg_iov[0].iov_len -= (size_t)sent;
  }
}

/* Feeds the bytes just read through the record state machine; answers 0
 * when the connection must close. */
static int consume(struct conn *c, const unsigned char *p, size_t n) {
  while (n > 0) {
    if (c->mark_have < 4) {
      c->mark[c->mark_have++] = *p++;
      n--;
      if (c->mark_have == 4) {
        uint32_t mark = word(c->mark, 0);
        c->last_fragment = (mark & 0x80000000u) != 0;
        c->body_left = mark & 0x7fffffffu;
      }
    } else {
      size_t take = n < c->body_left ? n : c->body_left;
      size_t keep = sizeof c->call - c->call_have;
      if (keep > take) keep = take;
      memcpy(c->call + c->call_have, p, keep);
      c->call_have += (uint32_t)keep;
      p += take, n -= take, c->body_left -= (uint32_t)take;
    }
    if (c->mark_have == 4 && c->body_left == 0) {
      c->mark_have = 0;
      if (c->last_fragment) {
        unsigned char head[4 + BENCH_REPLY_HEADER + 4];
        struct iovec iov[2];
        int count = make_reply(c->call, c->call_have, 1, head, iov);
        c->call_have = 0;
        if (!send_all(c->fd, iov, count)) return 0;
      }
    }
  }
  return 1;
}

static void *serve_udp(void *arg) {
  int udp = *(int *)arg;
  static unsigned char buffer[1 << 16];
  for (;;) {
    struct sockaddr_in from;
    socklen_t len = sizeof from;
    ssize_t got = recvfrom(udp, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &len);
    if (got < 4) continue;
    unsigned char head[BENCH_REPLY_HEADER + 4];
    struct iovec iov[2];
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = &from, m.msg_namelen = len;
    m.msg_iov = iov;
    m.msg_iovlen = (size_t)make_reply(buffer, (uint32_t)got, 0, head, iov);
    sendmsg(udp, &m, 0);
  }
  return NULL;
}

#define BATCH 64

static void *serve_udp_batches(void *arg) {
  int udp = *(int *)arg;
  static unsigned char buffers[BATCH][1 << 16];
  static unsigned char heads[BATCH][BENCH_REPLY_HEADER + 4];
  static struct sockaddr_in from[BATCH];
  static struct iovec in[BATCH], out[BATCH][2];
  static struct mmsghdr calls[BATCH], replies[BATCH];
  for (int i = 0; i < BATCH; i++) {
    in[i].iov_base = buffers[i], in[i].iov_len = sizeof buffers[i];
    calls[i].msg_hdr.msg_iov = &in[i], calls[i].msg_hdr.msg_iovlen = 1;
    calls[i].msg_hdr.msg_name = &from[i];
  }
  for (;;) {
    for (int i = 0; i < BATCH; i++) calls[i].msg_hdr.msg_namelen = sizeof from[i];
    int got = recvmmsg(udp, calls, BATCH, MSG_WAITFORONE, NULL);
    if (got <= 0) continue;
    int n = 0;
    for (int i = 0; i < got; i++) {
      if (calls[i].msg_len < 4) continue;
      struct msghdr *m = &replies[n].msg_hdr;
      memset(m, 0, sizeof *m);
      m->msg_name = &from[i], m->msg_namelen = calls[i].msg_hdr.msg_namelen;
      m->msg_iov = out[n];
      m->msg_iovlen = (size_t)make_reply(buffers[i], calls[i].msg_len, 0, heads[n], out[n]);
      n++;
    }
    for (int sent = 0; sent < n;) {
      int k = sendmmsg(udp, replies + sent, (unsigned)(n - sent), 0);
      if (k <= 0) break;
      sent += k;
    }
  }
  return NULL;
}

static void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static void *serve_connection(void *arg) {
  struct conn c;
  memset(&c, 0, sizeof c);
  c.fd = (int)(intptr_t)arg;
  unsigned char *buffer = malloc(1 << 16);
  for (;;) {
    ssize_t got = recv(c.fd, buffer, 1 << 16, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !consume(&c, buffer, (size_t)got)) break;
  }
  close(c.fd);
  free(buffer);
  return NULL;
}

static void serve_blocking(int lst) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  for (;;) {
    int fd = accept(lst, NULL, NULL);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("bench_raw_server: accept");
      exit(1);
    }
    no_delay(fd);
    pthread_t t;
    if (pthread_create(&t, &attr, serve_connection, (void *)(intptr_t)fd) != 0) close(fd);
  }
}

static struct conn conns[MAX_CONNS];
static int nconns;

static void serve_polling(int lst) {
  if (fcntl(lst, F_SETFL, O_NONBLOCK) != 0) {
    perror("bench_raw_server: listener");
    exit(1);
  }
  static struct pollfd fds[MAX_CONNS + 1];
  static unsigned char buffer[1 << 16];
  for (;;) {
    fds[0].fd = lst, fds[0].events = POLLIN;
    for (int i = 0; i < nconns; i++) fds[i + 1].fd = conns[i].fd, fds[i + 1].events = POLLIN;
    int ready = poll(fds, (nfds_t)nconns + 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      perror("bench_raw_server: poll");
      exit(1);
    }
    for (int i = nconns - 1; i >= 0; i--) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      struct conn *c = &conns[i];
      ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
      if (got <= 0 || !consume(c, buffer, (size_t)got)) {
        close(c->fd);
        conns[i] = conns[--nconns];
      }
    }
    /* every pending connection at once: the limit should not wait a turn of
     * the loop per connection */
    if (fds[0].revents & POLLIN) {
      int fd;
      while ((fd = accept(lst, NULL, NULL)) >= 0) {
        if (nconns == MAX_CONNS) {
          close(fd);
          continue;
        }
        no_delay(fd);
        memset(&conns[nconns], 0, sizeof conns[nconns]);
        conns[nconns++].fd = fd;
      }
    }
  }
}

int main(int argc, char **argv) {
  bench_time_limit((unsigned)bench_opt_long(argc, argv, "--seconds", 3600));
  bench_raise_descriptor_limit();
  uint16_t udp_port, tcp_port;
  static int udp;
  udp = bound_socket(SOCK_DGRAM, &udp_port);
  int lst = bound_socket(SOCK_STREAM, &tcp_port);
  if (listen(lst, 4096) != 0) {
    perror("bench_raw_server: listen");
    return 1;
  }
  pthread_t t;
  if (pthread_create(&t, NULL, bench_flag(argc, argv, "--batching") ? serve_udp_batches : serve_udp, &udp) != 0)
    return 1;
  printf("{\"udp_port\":%u,\"tcp_port\":%u,\"pid\":%ld}\n", udp_port, tcp_port, (long)getpid());
  fflush(stdout);
  if (bench_flag(argc, argv, "--blocking"))
    serve_blocking(lst);
  else
    serve_polling(lst);
  return 1;
}
