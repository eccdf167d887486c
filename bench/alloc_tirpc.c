/* Heap allocations per call in steady state over the platform's ONC RPC
 * library (libtirpc): the same measurement as bench_alloc_ours.
 *
 *   bench_alloc_tirpc [--calls N] */
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <pthread.h>

#include "alloc_counter.h"
#include "bench_protocol.h"
#include "tirpc_filters.h"
#include "bench_util.h"

/* Both ends of each call run in this process: a second thread serves ADD through svc_run, while
   the main thread calls it over loopback, first by UDP and then by TCP. Each thread sets its own
   role before its RPC work, which lets the counter split client allocations from server ones. Both
   transports are registered before that thread starts. */
static void dispatch(struct svc_req *request, SVCXPRT *xprt) {
  if (request->rq_proc != BENCH_PROC_ADD) {
    svcerr_noproc(xprt);
    return;
  }
  struct add_args args;
  if (!svc_getargs(xprt, (xdrproc_t)xdr_add_args, (caddr_t)&args)) {
    svcerr_decode(xprt);
    return;
  }
  int sum = args.a + args.b;
  svc_sendreply(xprt, (xdrproc_t)xdr_int, (caddr_t)&sum);
}

static void *serve(void *unused) {
  (void)unused;
  bench_alloc_role(BENCH_ROLE_SERVER);
  svc_run();
  return NULL;
}

static int measure(const char *name, CLIENT *client, long calls) {
  struct add_args args = {1, 2};
  int sum = 0;
  struct timeval timeout = {10, 0};
  /* The 200 calls from -200 to -1 run uncounted; arming at 0 also clears what the previous
     transport counted. */
  for (long i = -200; i < calls; i++) {
    if (i == 0) bench_alloc_arm(1);
    if (clnt_call(client, BENCH_PROC_ADD, (xdrproc_t)xdr_add_args, (caddr_t)&args, (xdrproc_t)xdr_int, (caddr_t)&sum,
                  timeout) != RPC_SUCCESS ||
        sum != 3)
      return 0;
  }
  /* Stops before printf, whose own allocations would otherwise count; disarming keeps the totals. */
  bench_alloc_arm(0);
  printf("{\"transport\":\"%s\",\"calls\":%ld,\"client_per_call\":%.4f,\"server_per_call\":%.4f}\n", name, calls,
         (double)bench_alloc_count(BENCH_ROLE_CLIENT) / calls, (double)bench_alloc_count(BENCH_ROLE_SERVER) / calls);
  return 1;
}

int main(int argc, char **argv) {
  bench_time_limit(120);
  long calls = bench_opt_long(argc, argv, "--calls", 20000);
  SVCXPRT *udp = svcudp_create(RPC_ANYSOCK);
  SVCXPRT *tcp = svctcp_create(RPC_ANYSOCK, 0, 0);
  /* Protocol 0 skips the port mapper, so the clients below need the explicit ports. */
  if (udp == NULL || tcp == NULL || !svc_register(udp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0) ||
      !svc_register(tcp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0))
    return 1;
  pthread_t thread;
  if (pthread_create(&thread, NULL, serve, NULL) != 0) return 1;

  bench_alloc_role(BENCH_ROLE_CLIENT);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(udp->xp_port);
  int sock = RPC_ANYSOCK;
  struct timeval retry = {1, 0};
  CLIENT *u = clntudp_create(&address, BENCH_PROGRAM, BENCH_VERSION, retry, &sock);
  address.sin_port = htons(tcp->xp_port);
  /* clntudp_create stored its socket here; without the reset the TCP client would take it over. */
  sock = RPC_ANYSOCK;
  CLIENT *t = clnttcp_create(&address, BENCH_PROGRAM, BENCH_VERSION, &sock, 0, 0);
  int ok = u && t && measure("udp", u, calls) && measure("tcp", t, calls);
  /* _exit does not flush stdio, and the server thread is still in svc_run. */
  fflush(stdout);
  _exit(ok ? 0 : 1);
}
