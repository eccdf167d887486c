/* Calls the message-loop server over UDP and over two TCP connections one
 * after the other, checks every answer, and ends the server with LOOP_QUIT.
 *
 *   loop_client UDP_PORT TCP_PORT      (the server is on 127.0.0.1)
 *
 * Prints "N passed, N failed" and exits 0 when every check held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tolvar/rpc.h>

#include "loop_protocol.h"

/* Runs one UDP client and then two TCP clients through the same steps: read the server's message
   count, make 50 additions, read the count again and require that it grew. The outcomes go through
   check, whose two counters decide the printed totals and the exit status. A last TCP connection
   sends the quit call; it has to come after all the others, because the server's loop ends on it. */
static int passed;
static int failed;

static void check(int ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s\n", what);
  }
}

static int32_t xdr_pair(xdr_stream *xdrs, int32_t *pair) {
  return xdr_long(xdrs, &pair[0]) && xdr_long(xdrs, &pair[1]);
}

static struct sockaddr_in server_at(const char *port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)atoi(port));
  a.sin_addr.s_addr = htonl(0x7F000001u);
  return a;
}

static const struct timeval patience = {5, 0};

static int sums_right(rpc_client *client, int rounds) {
  int good = 0;
  for (int32_t i = 0; i < rounds; ++i) {
    /* The answer is known in advance: round 49 sends 49 and 49000 and expects 49049, which is 1001
       * 49. Expected sums are never negative, so the initial -1 cannot pass for an answer. */
    int32_t pair[2] = {i, 1000 * i};
    int32_t sum = -1;
    if (clnt_call(client, LOOP_ADD, (xdr_proc)xdr_pair, pair, (xdr_proc)xdr_long, &sum, patience) == RPC_STAT_SUCCESS &&
        sum == 1001 * i)
      ++good;
  }
  return good == rounds;
}

static int32_t messages_dispatched(rpc_client *client) {
  /* A failed call gives -1, which fails both uses in main: as the first reading it is not above 0,
     as the second it is not above the first. */
  int32_t n = -1;
  if (clnt_call(client, LOOP_MESSAGES, (xdr_proc)xdr_void, NULL, (xdr_proc)xdr_long, &n, patience) != RPC_STAT_SUCCESS)
    return -1;
  return n;
}

static rpc_client *tcp_client(const char *port) {
  struct sockaddr_in a = server_at(port);
  SOCKET s = INVALID_SOCKET;
  return clnttcp_create(&a, LOOP_PROGRAM, LOOP_VERSION, &s, 0, 0);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: loop_client UDP_PORT TCP_PORT\n");
    return 2;
  }
  if (!RPCInit(NULL)) return 2;

  struct sockaddr_in a = server_at(argv[1]);
  struct timeval retry = {1, 0};
  SOCKET s = INVALID_SOCKET;
  rpc_client *udp = clntudp_create(&a, LOOP_PROGRAM, LOOP_VERSION, retry, &s);
  check(udp != NULL, "UDP client");
  if (udp) {
    int32_t before = messages_dispatched(udp);
    check(clnt_call(udp, LOOP_NULL, (xdr_proc)xdr_void, NULL, (xdr_proc)xdr_void, NULL, patience) == RPC_STAT_SUCCESS,
          "UDP null call");
    check(sums_right(udp, 50), "UDP sums");
    /* The server counts a message before dispatching it, so the first reading already includes the
       one that carried the request and must be at least 1. */
    check(before > 0 && messages_dispatched(udp) > before, "UDP calls served through the message loop");
    clnt_destroy(udp);
  }

  /* each connection is accepted by the loop and then served by it */
  for (int connection = 0; connection < 2; ++connection) {
    rpc_client *tcp = tcp_client(argv[2]);
    check(tcp != NULL, "TCP client");
    /* The missing client is already counted as a failure; the next connection is still tried. */
    if (!tcp) continue;
    int32_t before = messages_dispatched(tcp);
    check(sums_right(tcp, 50), "TCP sums");
    check(before > 0 && messages_dispatched(tcp) > before, "TCP calls served through the message loop");
    clnt_destroy(tcp);
  }

  rpc_client *last = tcp_client(argv[2]);
  check(last != NULL && clnt_call(last, LOOP_QUIT, (xdr_proc)xdr_void, NULL, (xdr_proc)xdr_void, NULL, patience) ==
                            RPC_STAT_SUCCESS,
        "quit");
  if (last) clnt_destroy(last);
  RPCExit();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
