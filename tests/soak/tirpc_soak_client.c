/* The load client written against the platform's ONC RPC library (libtirpc,
 * public API only), run as a process of its own: the same calls and the
 * same result line as soak_client.
 *
 *   tirpc_soak_client udp|tcp HOST PORT [--seconds S] [--timeout S] [--retry MS]
 *                     [--until-failure] */
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "soak_protocol.h"

/* Sends ECHO calls one after another through a single handle until the time is up, timing each on
   the monotonic clock so that changes of the wall clock cannot distort the figures. An answered
   call adds its latency in microseconds to a growing array, which is sorted at the end to read the
   percentiles. A failed call counts as lost and, over TCP, replaces the handle before the next
   one. */
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Compares rather than subtracts, since an unsigned difference read as int can have the wrong
   sign. */
static int by_value(const void *a, const void *b) {
  unsigned x = *(const unsigned *)a, y = *(const unsigned *)b;
  return x < y ? -1 : x > y;
}

/* RPC_ANYSOCK makes the library open the socket, and clnt_destroy closes it with the handle. A
   retry of 1500 ms becomes 1 s and 500000 us. */
static CLIENT *make(int udp, struct sockaddr_in *server, long retry_ms) {
  int sock = RPC_ANYSOCK;
  struct timeval retry = {retry_ms / 1000, (retry_ms % 1000) * 1000};
  return udp ? clntudp_create(server, SOAK_PROGRAM, SOAK_VERSION, retry, &sock)
             : clnttcp_create(server, SOAK_PROGRAM, SOAK_VERSION, &sock, 0, 0);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: tirpc_soak_client udp|tcp HOST PORT [--seconds S] [--timeout S] [--retry MS] [--until-failure]\n");
    return 3;
  }
  int udp = strcmp(argv[1], "udp") == 0;
  double seconds = 10;
  long timeout_s = 5, retry_ms = 1000;
  int until_failure = 0;
  for (int i = 4; i < argc; ++i) {
    if (!strcmp(argv[i], "--until-failure"))
      until_failure = 1;
    else if (i + 1 == argc)
      return 3;
    else if (!strcmp(argv[i], "--seconds"))
      seconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--timeout"))
      timeout_s = atol(argv[++i]);
    else if (!strcmp(argv[i], "--retry"))
      retry_ms = atol(argv[++i]);
    else
      return 3;
  }
  struct sockaddr_in server;
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons((unsigned short)atoi(argv[3]));
  server.sin_addr.s_addr = inet_addr(argv[2]);
  CLIENT *client = make(udp, &server, retry_ms);
  if (!client) {
    printf("ERROR stage=create\n");
    return 2;
  }
  struct timeval total = {timeout_s, 0};
  size_t capacity = 1 << 16, used = 0;
  unsigned *micros = malloc(capacity * sizeof *micros);
  long made = 0, answered = 0, lost = 0;
  int last_status = 0;
  double start = now();
  unsigned value = (unsigned)rand() ^ 0x5a5a0000u;
  while (now() - start < seconds) {
    unsigned sent = ++value, got = 0;
    ++made;
    double began = now();
    enum clnt_stat status = clnt_call(client, SOAK_PROC_ECHO, (xdrproc_t)xdr_u_int, (char *)&sent, (xdrproc_t)xdr_u_int,
                                      (char *)&got, total);
    if (status == RPC_SUCCESS && got == sent) {
      ++answered;
      if (used == capacity) micros = realloc(micros, (capacity *= 2) * sizeof *micros);
      micros[used++] = (unsigned)((now() - began) * 1e6);
      continue;
    }
    ++lost;
    /* A wrong echoed value is stored as -1, because RPC_SUCCESS is 0 and would read as no failure. */
    last_status = status == RPC_SUCCESS ? -1 : (int)status;
    if (until_failure) break;
    if (!udp) {
      clnt_destroy(client);
      client = make(udp, &server, retry_ms);
      if (!client) break;
    }
  }
  qsort(micros, used, sizeof *micros, by_value);
  /* The rank is rounded down: 200 samples give indexes 99 (from 99.5) and 197 (from 197.01). With
     no samples, used - 1 would wrap. */
  unsigned p50 = used ? micros[(size_t)(0.50 * (double)(used - 1))] : 0;
  unsigned p99 = used ? micros[(size_t)(0.99 * (double)(used - 1))] : 0;
  printf("made=%ld answered=%ld lost=%ld p50_us=%u p99_us=%u last_status=%d seconds=%.2f\n", made, answered, lost, p50,
         p99, last_status, now() - start);
  /* Null when a TCP handle could not be made again and the loop ended early. */
  if (client) clnt_destroy(client);
  free(micros);
  return 0;
}
