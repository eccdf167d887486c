/* The benchmark server over the platform's ONC RPC library (libtirpc).
 *
 *   bench_server_tirpc [--buffer N] [--seconds S]
 *
 * Serves the benchmark program over UDP and TCP on ports the system picks
 * (without rpcbind), prints {"udp_port":U,"tcp_port":T,"pid":P} and runs
 * svc_run until SIGTERM or the time limit. */
#include <rpc/rpc.h>

#include "bench_protocol.h"
#include "tirpc_filters.h"
#include "bench_util.h"

/* Shared by all BYTES calls, so its contents last only until the next one; the reply carries just
   the length. */
static char received[BENCH_BYTES_MAX];
static char file[BENCH_BYTES_MAX]; /* READ answers from this */

/* Each path answers once: a result, a decode error or an unknown procedure. Results may live on
   the stack because svc_sendreply encodes them before it returns. */
static void dispatch(struct svc_req *request, SVCXPRT *xprt) {
  switch (request->rq_proc) {
  case BENCH_PROC_NULL:
  case BENCH_PROC_SLEEP:
    if (!svc_getargs(xprt, (xdrproc_t)xdr_nothing, NULL)) {
      svcerr_decode(xprt);
      return;
    }
    /* Runs on the svc_run thread, so other calls wait during the sleep. */
    if (request->rq_proc == BENCH_PROC_SLEEP) bench_sleep_ms(1);
    svc_sendreply(xprt, (xdrproc_t)xdr_nothing, NULL);
    return;
  case BENCH_PROC_BYTES: {
    struct byte_args args = {received, 0};
    if (!svc_getargs(xprt, (xdrproc_t)xdr_byte_args, (caddr_t)&args)) {
      svcerr_decode(xprt);
      return;
    }
    svc_sendreply(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&args.length);
    return;
  }
  case BENCH_PROC_READ: {
    struct read_args args;
    /* The count is read only after decoding succeeds. It must not exceed the size of file, which
       the reply reads from; exactly BENCH_BYTES_MAX is still served. */
    if (!svc_getargs(xprt, (xdrproc_t)xdr_read_args, (caddr_t)&args) || args.count > BENCH_BYTES_MAX) {
      svcerr_decode(xprt);
      return;
    }
    struct byte_args data = {file, args.count};
    svc_sendreply(xprt, (xdrproc_t)xdr_byte_args, (caddr_t)&data);
    return;
  }
  case BENCH_PROC_ADD: {
    struct add_args args;
    if (!svc_getargs(xprt, (xdrproc_t)xdr_add_args, (caddr_t)&args)) {
      svcerr_decode(xprt);
      return;
    }
    /* Unsigned addition wraps where signed overflow would be undefined: 2147483647 + 1 gives
       -2147483648. */
    int sum = (int)((unsigned)args.a + (unsigned)args.b);
    svc_sendreply(xprt, (xdrproc_t)xdr_int, (caddr_t)&sum);
    return;
  }
  default:
    svcerr_noproc(xprt);
  }
}

int main(int argc, char **argv) {
  bench_time_limit((unsigned)bench_opt_long(argc, argv, "--seconds", 3600));
  bench_raise_descriptor_limit();
  SVCXPRT *udp = svcudp_create(RPC_ANYSOCK);
  /* One option sets both send and receive sizes; 0 leaves the choice to the library. */
  SVCXPRT *tcp = svctcp_create(RPC_ANYSOCK, (u_int)bench_opt_long(argc, argv, "--buffer", 0),
                               (u_int)bench_opt_long(argc, argv, "--buffer", 0));
  /* Protocol 0 registers dispatch locally without contacting rpcbind, so clients need the ports
     printed below. */
  if (udp == NULL || tcp == NULL || !svc_register(udp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0) ||
      !svc_register(tcp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0)) {
    fprintf(stderr, "bench_server_tirpc: cannot create the transports\n");
    return 1;
  }
  printf("{\"udp_port\":%u,\"tcp_port\":%u,\"pid\":%ld}\n", udp->xp_port, tcp->xp_port, (long)getpid());
  /* Piped output is block-buffered and svc_run normally never returns, so without the flush a
     reader could wait forever for the ports. */
  fflush(stdout);
  svc_run();
  fprintf(stderr, "bench_server_tirpc: svc_run returned\n");
  return 1;
}
