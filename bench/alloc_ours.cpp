// Heap allocations per call in steady state, client and server, over this
// library: a server on a thread of this process, a UDP and a TCP client
// calling ADD (fixed-size arguments and results, AUTH_NONE).
//
//   bench_alloc_ours [--calls N]
//
// Prints one JSON line per transport:
// {"transport":"udp","calls":N,"client_per_call":C,"server_per_call":S}.
#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <unistd.h>

#include "alloc_counter.h"
#include "bench_filters.hpp"
#include "bench_util.h"

namespace {

void dispatch(svc_request *request, xprt_handle *xprt) {
  if (request->req_procedure != BENCH_PROC_ADD) {
    svcerr_noproc(xprt);
    return;
  }
  bench::add_args args{};
  if (!svc_getargs(xprt, bench::proc(bench::xdr_add_args), &args)) {
    svcerr_decode(xprt);
    return;
  }
  int32_t sum = args.a + args.b;
  svc_sendreply(xprt, bench::proc(xdr_int), &sum);
}

bool measure(const char *name, rpc_client *client, long calls) {
  bench::add_args args{1, 2};
  int32_t sum = 0;
  const timeval timeout{10, 0};
  auto call = [&] {
    return clnt_call(client, BENCH_PROC_ADD, bench::proc(bench::xdr_add_args), &args, bench::proc(xdr_int), &sum,
                     timeout) == RPC_STAT_SUCCESS &&
           sum == 3;
  };
  for (int i = 0; i < 200; i++)
    if (!call()) return false;
  bench_alloc_arm(1);
  for (long i = 0; i < calls; i++)
    if (!call()) return false;
  bench_alloc_arm(0);
  std::printf("{\"transport\":\"%s\",\"calls\":%ld,\"client_per_call\":%.4f,\"server_per_call\":%.4f}\n", name, calls,
              static_cast<double>(bench_alloc_count(BENCH_ROLE_CLIENT)) / calls,
              static_cast<double>(bench_alloc_count(BENCH_ROLE_SERVER)) / calls);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  bench_time_limit(120);
  long calls = bench_opt_long(argc, argv, "--calls", 20000);
  if (!RPCInit(nullptr)) return 1;
  RPCControl(RPC_CONTROL_SILENT, 0);
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp || !svc_register(udp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0) ||
      !svc_register(tcp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0))
    return 1;
  std::thread server([] {
    bench_alloc_role(BENCH_ROLE_SERVER);
    svc_run();
  });
  server.detach();

  bench_alloc_role(BENCH_ROLE_CLIENT);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(udp->xp_local_port);
  SOCKET sock = INVALID_SOCKET;
  rpc_client *u = clntudp_create(&address, BENCH_PROGRAM, BENCH_VERSION, timeval{1, 0}, &sock);
  address.sin_port = htons(tcp->xp_local_port);
  sock = INVALID_SOCKET;
  rpc_client *t = clnttcp_create(&address, BENCH_PROGRAM, BENCH_VERSION, &sock, 0, 0);
  bool ok = u && t && measure("udp", u, calls) && measure("tcp", t, calls);
  std::fflush(stdout);
  // the server thread waits in svc_run for good; the process ends here
  _exit(ok ? 0 : 1);
}
