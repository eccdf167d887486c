// The indirect call through one host's portmapper.
//
// It goes over UDP: portmappers answer PMAPPROC_CALLIT on their UDP port
// only (over TCP the call is dropped and could never be answered).
#include "platform/os.hpp"
#include "tolvar/client.h"
#include "tolvar/pmap.h"

using namespace tolvar;

namespace {

// A fifth of the caller's time-out, rounded up to a whole microsecond so
// that five intervals never fall short of it: the call is sent five times
// before it times out, and never waits past the time-out.
timeval retransmission_interval(const timeval &timeout) {
  const int64_t total = static_cast<int64_t>(timeout.tv_sec) * 1000000 + timeout.tv_usec;
  const int64_t interval = total <= 0 ? 0 : (total + 4) / 5;
  timeval t;
  t.tv_sec = static_cast<decltype(t.tv_sec)>(interval / 1000000);
  t.tv_usec = static_cast<decltype(t.tv_usec)>(interval % 1000000);
  return t;
}

} // namespace

TOLVAR_API rpc_status pmap_rmtcall(struct sockaddr_in *address, uint32_t program, uint32_t version, uint32_t procedure,
                                   xdr_proc xdr_args, void *args, xdr_proc xdr_results, void *results,
                                   struct timeval timeout, uint32_t *port) {
  if (!address) return RPC_STAT_FAILED;
  rpc_status status = RPC_STAT_FAILED;
  address->sin_port = os::htons(PMAPPORT);
  SOCKET sock = INVALID_SOCKET;
  // The handle's buffers take a whole datagram of the largest size the
  // library sends, for the arguments with the call around them.
  if (rpc_client *client = clntudp_create(address, PMAPPROG, PMAPVERS, retransmission_interval(timeout), &sock)) {
    call_args call{program, version, procedure, 0, args, xdr_args};
    // Without a word of the caller's the port is decoded into one here,
    // rather than into one the filter would allocate and nobody free.
    uint32_t ignored_port = 0;
    call_result answer{port ? port : &ignored_port, 0, results, xdr_results};
    status = clnt_call(client, PMAPPROC_CALLIT, reinterpret_cast<xdr_proc>(xdr_rmtcall_args), &call,
                       reinterpret_cast<xdr_proc>(xdr_rmtcallres), &answer, timeout);
    clnt_destroy(client);
  }
  address->sin_port = 0;
  return status;
}
