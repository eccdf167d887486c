/* The portmapper benchmark client over libtirpc: GETPORT calls (version 2)
 * to a portmapper at 127.0.0.1:P, the same client for every portmapper.
 *
 *   bench_pmap_client_tirpc --port P [--proto udp|tcp] [--clients N]
 *                           [--seconds S] [--warmup S]
 *
 * First registers a mapping of its own (SET over UDP, refused by a
 * portmapper unless sent from this machine), then each client keeps one
 * handle and asks for that mapping; a call counts when it answers the port
 * registered. One JSON line (client_frame.h). The handle is kept rather
 * than made per lookup (as pmap_getport does) so that the figure is the
 * portmapper's, not the cost of a socket per call. */
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>

#include <arpa/inet.h>

#include "client_frame.h"

/* A program number of the user range nothing else registers. */
#define BENCH_PMAP_PROGRAM 0x2007B000u
#define BENCH_PMAP_PORT 4711u

static struct sockaddr_in portmapper;
static struct timeval timeout = {5, 0};

static CLIENT *make_client(int tcp) {
  int sock = RPC_ANYSOCK;
  struct sockaddr_in address = portmapper;
  struct timeval retry = {1, 0};
  return tcp ? clnttcp_create(&address, PMAPPROG, PMAPVERS, &sock, 0, 0)
             : clntudp_create(&address, PMAPPROG, PMAPVERS, retry, &sock);
}

static struct pmap mapping = {BENCH_PMAP_PROGRAM, 1, IPPROTO_UDP, BENCH_PMAP_PORT};

static int set_mapping(CLIENT *client) {
  bool_t done = FALSE;
  return clnt_call(client, PMAPPROC_SET, (xdrproc_t)xdr_pmap, (caddr_t)&mapping, (xdrproc_t)xdr_bool, (caddr_t)&done,
                   timeout) == RPC_SUCCESS &&
         done;
}

static int getport_answers(CLIENT *client) {
  u_long port = 0;
  return clnt_call(client, PMAPPROC_GETPORT, (xdrproc_t)xdr_pmap, (caddr_t)&mapping, (xdrproc_t)xdr_u_long,
                   (caddr_t)&port, timeout) == RPC_SUCCESS &&
         port == BENCH_PMAP_PORT;
}

int main(int argc, char **argv) {
  double seconds = bench_opt_double(argc, argv, "--seconds", 1.0);
  double warmup = bench_opt_double(argc, argv, "--warmup", 0.1);
  bench_time_limit((unsigned)(seconds + warmup) + 60);
  memset(&portmapper, 0, sizeof portmapper);
  portmapper.sin_family = AF_INET;
  portmapper.sin_port = htons((uint16_t)bench_opt_long(argc, argv, "--port", 111));
  portmapper.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int tcp = strcmp(bench_opt(argc, argv, "--proto", "udp"), "tcp") == 0;

  /* the mapping may be there from an earlier run against the same portmapper */
  CLIENT *setter = make_client(0);
  int registered = setter && (set_mapping(setter) || getport_answers(setter));
  if (setter) clnt_destroy(setter);
  if (!registered) {
    printf("{\"error\":\"the portmapper took no SET\",\"failures\":1}\n");
    return 1;
  }

  struct bench_clients run;
  if (bench_fork_clients(&run, (int)bench_opt_long(argc, argv, "--clients", 1), warmup, seconds)) {
    struct bench_tally tally = {0, 0};
    CLIENT *client = make_client(tcp);
    if (!client)
      tally.failures = 1;
    else
      while (bench_count(&run, &tally, getport_answers(client))) {
      }
    bench_child_done(&run, &tally);
  }
  return bench_clients_report(&run);
}
