// The catalogue server in C++: the C server's behaviour, with the C++
// records. Stops on SIGINT or SIGTERM.
//
//   catalogue-server-cpp [--portmapper]
#include <csignal>
#include <cstdio>
#include <string_view>

#include "catalogue.hpp"

namespace {

void dispatch(svc_request *request, xprt_handle *xprt) {
  const uint32_t procedure = request->req_procedure;
  if (procedure == catalogue::proc_null) {
    svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_void), nullptr);
    return;
  }
  if (procedure != catalogue::proc_echo && procedure != catalogue::proc_total) {
    svcerr_noproc(xprt);
    return;
  }
  catalogue::reading reading;
  if (!svc_getargs(xprt, catalogue::reading_filter(), &reading)) {
    svcerr_decode(xprt);
    return;
  }
  std::printf("server: %s %s", procedure == catalogue::proc_echo ? "ECHO" : "TOTAL",
              catalogue::describe(reading).c_str());
  if (procedure == catalogue::proc_echo) {
    std::printf("\n");
    svc_sendreply(xprt, catalogue::reading_filter(), &reading);
  } else {
    uint32_t sum = 0; // unsigned: wraps instead of overflowing
    for (int32_t v : reading.values) sum += static_cast<uint32_t>(v);
    int32_t total = static_cast<int32_t>(sum);
    std::printf(" -> %d\n", total);
    svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_int), &total);
  }
  std::fflush(stdout);
}

// One send of the stop byte on the library's interrupt socket ends svc_run.
extern "C" void stop(int) { svc_mt_interrupt(2); }

} // namespace

int main(int argc, char **argv) {
  const bool use_portmapper = argc == 2 && std::string_view(argv[1]) == "--portmapper";
  if (argc > 2 || (argc == 2 && !use_portmapper)) {
    std::fprintf(stderr, "usage: %s [--portmapper]\n", argv[0]);
    return 2;
  }
  catalogue::library library;
  if (!library) return 1;
  // TCP connections that never make the loop wait for a slow or silent
  // peer; a library that lacks the setting answers 0 and serves as before
  if (RPCControl(RPC_CONTROL_BUFFERED_TCP, 1) != 1)
    std::fprintf(stderr, "server: connections may wait for their peers\n");
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp) {
    std::fprintf(stderr, "server: cannot make the transports\n");
    return 1;
  }
  // protocol 0 registers here only; 17 and 6 also tell the portmapper
  if (!svc_register(udp, catalogue::program, catalogue::version, dispatch, use_portmapper ? 17 : 0) ||
      !svc_register(tcp, catalogue::program, catalogue::version, dispatch, use_portmapper ? 6 : 0)) {
    std::fprintf(stderr, "server: cannot register the program\n");
    return 1;
  }
  std::printf("udp port %u\ntcp port %u\n", unsigned{udp->xp_local_port}, unsigned{tcp->xp_local_port});
  std::fflush(stdout);
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  svc_run();
  // after a local-only registration the portmapper's mapping may be
  // another server's: leave it alone
  if (use_portmapper) svc_unregister(catalogue::program, catalogue::version);
  std::printf("server: stopped\n");
  return 0;
}
