/* The benchmark client over the platform's ONC RPC library (libtirpc).
 *
 *   bench_client_tirpc --port P [--host 127.0.0.1] [--proto udp|tcp]
 *                      [--proc null|add|bytes|read|sleep] [--size BYTES]
 *                      [--clients N] [--seconds S] [--warmup S] [--buffer N]
 *
 * N processes, each with its own client handle, call for S seconds; one JSON
 * line (client_frame.h). --size is the argument's length for BYTES and the
 * reply's for READ. --buffer sizes the TCP record buffers (0: libtirpc's
 * default). */
#include <rpc/rpc.h>

#include <arpa/inet.h>

#include "bench_protocol.h"
#include "tirpc_filters.h"
#include "client_frame.h"

static struct sockaddr_in server;
static int tcp = 1;
static u_long procedure = BENCH_PROC_NULL;
static char *payload; /* BYTES: the argument; READ: where the reply lands */
static u_int size;
static CLIENT *client;
static struct timeval timeout = {10, 0};
static u_int buffer; /* TCP record buffers; 0: the library's default */

static int make_client(void) {
  int sock = RPC_ANYSOCK;
  struct sockaddr_in address = server;
  struct timeval retry = {1, 0};
  client = tcp ? clnttcp_create(&address, BENCH_PROGRAM, BENCH_VERSION, &sock, buffer, buffer)
               : clntudp_create(&address, BENCH_PROGRAM, BENCH_VERSION, retry, &sock);
  return client != NULL;
}

static int one_call(void) {
  switch (procedure) {
  case BENCH_PROC_BYTES: {
    struct byte_args args = {payload, size};
    u_int length = 0;
    return clnt_call(client, procedure, (xdrproc_t)xdr_byte_args, (caddr_t)&args, (xdrproc_t)xdr_u_int,
                     (caddr_t)&length, timeout) == RPC_SUCCESS &&
           length == size;
  }
  case BENCH_PROC_READ: {
    struct read_args args = {7, 0, 0, size};
    struct byte_args data = {payload, 0};
    return clnt_call(client, procedure, (xdrproc_t)xdr_read_args, (caddr_t)&args, (xdrproc_t)xdr_byte_args,
                     (caddr_t)&data, timeout) == RPC_SUCCESS &&
           data.length == size;
  }
  case BENCH_PROC_ADD: {
    struct add_args args = {20, 22};
    int sum = 0;
    return clnt_call(client, procedure, (xdrproc_t)xdr_add_args, (caddr_t)&args, (xdrproc_t)xdr_int, (caddr_t)&sum,
                     timeout) == RPC_SUCCESS &&
           sum == 42;
  }
  default:
    return clnt_call(client, procedure, (xdrproc_t)xdr_nothing, NULL, (xdrproc_t)xdr_nothing, NULL, timeout) ==
           RPC_SUCCESS;
  }
}

int main(int argc, char **argv) {
  double seconds = bench_opt_double(argc, argv, "--seconds", 1.0);
  double warmup = bench_opt_double(argc, argv, "--warmup", 0.1);
  bench_time_limit((unsigned)(seconds + warmup) + 60);
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons((uint16_t)bench_opt_long(argc, argv, "--port", 0));
  inet_aton(bench_opt(argc, argv, "--host", "127.0.0.1"), &server.sin_addr);
  tcp = strcmp(bench_opt(argc, argv, "--proto", "tcp"), "tcp") == 0;
  procedure = bench_procedure(bench_opt(argc, argv, "--proc", "null"));
  buffer = (u_int)bench_opt_long(argc, argv, "--buffer", 0);
  size = (u_int)bench_opt_long(argc, argv, "--size", 0);
  if (size > BENCH_BYTES_MAX) return 2;
  payload = calloc(1, BENCH_BYTES_MAX);
  struct bench_clients run;
  if (bench_fork_clients(&run, (int)bench_opt_long(argc, argv, "--clients", 1), warmup, seconds)) {
    struct bench_tally tally = {0, 0};
    if (!make_client())
      tally.failures = 1;
    else
      while (bench_count(&run, &tally, one_call())) {
      }
    bench_child_done(&run, &tally);
  }
  return bench_clients_report(&run);
}
