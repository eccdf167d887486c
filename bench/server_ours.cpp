// The benchmark server over this library.
//
//   bench_server_ours [--mt] [--table N] [--buffer N] [--seconds S]
//
// Serves the benchmark program over UDP and TCP on ports the system picks,
// prints {"udp_port":U,"tcp_port":T,"pid":P} and runs svc_run until SIGTERM
// or the time limit. --mt turns on the multithreaded mode (a thread per
// call); --table sets the socket table size before the first transport;
// --buffer sizes the TCP transport's record buffers (0: the default).
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "bench_filters.hpp"
#include "bench_util.h"

namespace {

// BYTES decodes into this; only the single-threaded loop serves it.
std::vector<char> received(BENCH_BYTES_MAX);
// READ answers from this.
std::vector<char> file(BENCH_BYTES_MAX, 'f');

void dispatch(svc_request *request, xprt_handle *xprt) {
  switch (request->req_procedure) {
  case BENCH_PROC_NULL:
  case BENCH_PROC_SLEEP:
    if (!svc_getargs(xprt, bench::proc(xdr_void), nullptr)) {
      svcerr_decode(xprt);
      return;
    }
    if (request->req_procedure == BENCH_PROC_SLEEP) bench_sleep_ms(1);
    svc_sendreply(xprt, bench::proc(xdr_void), nullptr);
    return;
  case BENCH_PROC_BYTES: {
    bench::byte_args args{received.data(), 0};
    if (!svc_getargs(xprt, bench::proc(bench::xdr_byte_args), &args)) {
      svcerr_decode(xprt);
      return;
    }
    svc_sendreply(xprt, bench::proc(xdr_u_int), &args.length);
    return;
  }
  case BENCH_PROC_READ: {
    bench::read_args args{};
    if (!svc_getargs(xprt, bench::proc(bench::xdr_read_args), &args) || args.count > BENCH_BYTES_MAX) {
      svcerr_decode(xprt);
      return;
    }
    bench::byte_args data{file.data(), args.count};
    svc_sendreply(xprt, bench::proc(bench::xdr_byte_args), &data);
    return;
  }
  case BENCH_PROC_ADD: {
    bench::add_args args{};
    if (!svc_getargs(xprt, bench::proc(bench::xdr_add_args), &args)) {
      svcerr_decode(xprt);
      return;
    }
    int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(args.a) + static_cast<uint32_t>(args.b));
    svc_sendreply(xprt, bench::proc(xdr_int), &sum);
    return;
  }
  default:
    svcerr_noproc(xprt);
  }
}

} // namespace

int main(int argc, char **argv) {
  bench_time_limit(static_cast<unsigned>(bench_opt_long(argc, argv, "--seconds", 3600)));
  bench_raise_descriptor_limit();
  if (!RPCInit(nullptr)) return 1;
  RPCControl(RPC_CONTROL_SILENT, 0); // no reports on the console while measuring
  if (bench_flag(argc, argv, "--mt")) RPCControl(RPC_CONTROL_MULTITHREADED, 0);
  long table = bench_opt_long(argc, argv, "--table", 0);
  if (table && !RPCControl(RPC_CONTROL_SOCKET_TABLE_SIZE, static_cast<int32_t>(table))) return 1;
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, static_cast<uint32_t>(bench_opt_long(argc, argv, "--buffer", 0)),
                                   static_cast<uint32_t>(bench_opt_long(argc, argv, "--buffer", 0)));
  if (!udp || !tcp || !svc_register(udp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0) ||
      !svc_register(tcp, BENCH_PROGRAM, BENCH_VERSION, dispatch, 0)) {
    std::fprintf(stderr, "bench_server_ours: cannot create the transports\n");
    return 1;
  }
  std::printf("{\"udp_port\":%u,\"tcp_port\":%u,\"pid\":%ld}\n", udp->xp_local_port, tcp->xp_local_port,
              static_cast<long>(getpid()));
  std::fflush(stdout);
  svc_run();
  std::fprintf(stderr, "bench_server_ours: svc_run returned\n");
  return 1;
}
