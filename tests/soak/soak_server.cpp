// The soak service over this library: one UDP and one TCP transport on
// ports the system picks, served by svc_run, alone or in the multithreaded
// mode. Prints "udp=PORT tcp=PORT" once it serves, then runs until killed.
//
//   soak_server [--mt] [--buffered] [--read-wait-ms N]
// --buffered turns on connections that never block the loop (RPCControl 30).
// --read-wait-ms shortens the wait for the rest of a record (four waits
// before a silent connection is dropped) so that a soak can show the stall
// in seconds rather than its full length.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.hpp"
#include "server/tcp.hpp"
#include "soak/soak_protocol.h"
#include "tolvar/rpc.h"

using namespace tolvar::server;

namespace {

void serve(svc_request *request, xprt_handle *xprt) {
  uint32_t value = 0;
  switch (request->req_procedure) {
  case SOAK_PROC_NULL:
    svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_void), nullptr);
    return;
  case SOAK_PROC_ECHO:
  case SOAK_PROC_DELAY:
    if (!svc_getargs(xprt, reinterpret_cast<xdr_proc>(xdr_u_int), &value)) {
      svcerr_decode(xprt);
      return;
    }
    if (request->req_procedure == SOAK_PROC_DELAY)
      tolvar::os::Sleep(value < SOAK_DELAY_MAX_MS ? value : SOAK_DELAY_MAX_MS);
    svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_u_int), &value);
    return;
  default:
    svcerr_noproc(xprt);
  }
}

} // namespace

int main(int argc, char **argv) {
  bool threaded = false, buffered = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mt") == 0) {
      threaded = true;
    } else if (std::strcmp(argv[i], "--buffered") == 0) {
      buffered = true;
    } else if (std::strcmp(argv[i], "--read-wait-ms") == 0 && i + 1 < argc) {
      long ms = std::atol(argv[++i]);
      tcp_read_wait = timeval{ms / 1000, (ms % 1000) * 1000};
    } else {
      std::fprintf(stderr, "usage: soak_server [--mt] [--buffered] [--read-wait-ms N]\n");
      return 3;
    }
  }
  if (!RPCInit(nullptr)) return 2;
  RPCControl(128, 0); // malformed input is part of the soak: no report per datagram
  if (threaded) RPCControl(20, 0);
  if (buffered && RPCControl(30, 1) != 1) return 2;
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp) return 2;
  if (!svc_register(udp, SOAK_PROGRAM, SOAK_VERSION, serve, 0)) return 2;
  std::printf("udp=%u tcp=%u\n", unsigned(udp->xp_local_port), unsigned(tcp->xp_local_port));
  std::fflush(stdout);
  svc_run();
  return 0;
}
