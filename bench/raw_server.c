/* The physical limit of a server: plain sockets and poll, the same bytes on
 * the wire as an RPC server, no decoding beyond the record marks and the
 * transaction id.
 *
 *   bench_raw_server [--seconds S]
 *
 * Listens on a UDP and a TCP port of 127.0.0.1 chosen by the system, prints
 * {"udp_port":U,"tcp_port":T} and serves until SIGTERM or the time limit.
 * Every datagram and every record gets the 24-byte accepted reply of a
 * procedure without results, carrying the call's transaction id. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "bench_protocol.h"
#include "bench_util.h"

#define MAX_CONNS 8192

struct conn {
  int fd;
  uint32_t header_have; /* bytes of the 4-byte fragment header read so far */
  unsigned char header[4];
  uint32_t body_left; /* bytes of the current fragment still to read */
  int last_fragment;
  uint32_t xid_have; /* bytes of the record's transaction id read so far */
  unsigned char xid[4];
};

static struct conn conns[MAX_CONNS];
static int nconns;

static void make_reply(unsigned char *reply, const unsigned char *xid) {
  memset(reply, 0, BENCH_REPLY_HEADER);
  memcpy(reply, xid, 4);
  reply[7] = 1; /* REPLY; then MSG_ACCEPTED, AUTH_NONE verifier, SUCCESS: zeros */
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

/* Feeds the bytes just read through the record state machine; answers 0
 * when the connection must close. */
static int consume(struct conn *c, const unsigned char *p, size_t n) {
  while (n > 0) {
    if (c->header_have < 4) {
      c->header[c->header_have++] = *p++;
      n--;
      if (c->header_have == 4) {
        uint32_t mark = ((uint32_t)c->header[0] << 24) | ((uint32_t)c->header[1] << 16) |
                        ((uint32_t)c->header[2] << 8) | c->header[3];
        c->last_fragment = (mark & 0x80000000u) != 0;
        c->body_left = mark & 0x7fffffffu;
      }
    } else {
      size_t take = n < c->body_left ? n : c->body_left;
      while (c->xid_have < 4 && take > 0) {
        c->xid[c->xid_have++] = *p++;
        n--, take--, c->body_left--;
      }
      p += take, n -= take, c->body_left -= (uint32_t)take;
    }
    if (c->header_have == 4 && c->body_left == 0) {
      c->header_have = 0;
      if (c->last_fragment) {
        unsigned char reply[4 + BENCH_REPLY_HEADER];
        uint32_t mark = htonl(0x80000000u | BENCH_REPLY_HEADER);
        memcpy(reply, &mark, 4);
        make_reply(reply + 4, c->xid);
        c->xid_have = 0;
        if (send(c->fd, reply, sizeof reply, MSG_NOSIGNAL) != (ssize_t)sizeof reply) return 0;
      }
    }
  }
  return 1;
}

int main(int argc, char **argv) {
  bench_time_limit((unsigned)bench_opt_long(argc, argv, "--seconds", 3600));
  uint16_t udp_port, tcp_port;
  int udp = bound_socket(SOCK_DGRAM, &udp_port);
  int lst = bound_socket(SOCK_STREAM, &tcp_port);
  if (listen(lst, 4096) != 0 || fcntl(lst, F_SETFL, O_NONBLOCK) != 0) {
    perror("bench_raw_server: listen");
    return 1;
  }
  printf("{\"udp_port\":%u,\"tcp_port\":%u,\"pid\":%ld}\n", udp_port, tcp_port, (long)getpid());
  fflush(stdout);

  static struct pollfd fds[MAX_CONNS + 2];
  static unsigned char buffer[1 << 16];
  for (;;) {
    fds[0].fd = udp, fds[0].events = POLLIN;
    fds[1].fd = lst, fds[1].events = POLLIN;
    for (int i = 0; i < nconns; i++) fds[i + 2].fd = conns[i].fd, fds[i + 2].events = POLLIN;
    int ready = poll(fds, (nfds_t)nconns + 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      perror("bench_raw_server: poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      struct sockaddr_in from;
      socklen_t len = sizeof from;
      ssize_t got = recvfrom(udp, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &len);
      if (got >= 4) {
        unsigned char reply[BENCH_REPLY_HEADER];
        make_reply(reply, buffer);
        sendto(udp, reply, sizeof reply, 0, (struct sockaddr *)&from, len);
      }
    }
    int count = nconns;
    for (int i = count - 1; i >= 0; i--) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      struct conn *c = &conns[i];
      ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
      if (got <= 0 || !consume(c, buffer, (size_t)got)) {
        close(c->fd);
        conns[i] = conns[--nconns];
      }
    }
    /* every pending connection at once (the listener does not block): the
     * limit should not wait a turn of the loop per connection */
    if (fds[1].revents & POLLIN) {
      int fd;
      while ((fd = accept(lst, NULL, NULL)) >= 0) {
        if (nconns == MAX_CONNS) {
          close(fd);
          continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        memset(&conns[nconns], 0, sizeof conns[nconns]);
        conns[nconns++].fd = fd;
      }
    }
  }
}
