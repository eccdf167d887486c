#include <cstdio>
#include <set>
#include <utility>

#include "commands.hpp"
#include "tolvar/rpc.h"

namespace tools {

namespace {

// Servers already listed: the broadcast is sent again after each wait and
// every server answers every copy.
std::set<std::pair<uint32_t, uint16_t>> answered;

int32_t print_answer(void *, sockaddr_in *server) {
  const unsigned char *a = reinterpret_cast<const unsigned char *>(&server->sin_addr);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&server->sin_port);
  uint32_t key = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
  uint16_t port = static_cast<uint16_t>((p[0] << 8) | p[1]);
  if (answered.insert({key, port}).second) {
    // the five-number form: the other commands take it as a host
    std::printf("%u.%u.%u.%u.%u\n", a[0], a[1], a[2], a[3], port);
    std::fflush(stdout);
  }
  return 0; // keep listening until the last wait has passed
}

} // namespace

int broadcast(uint32_t program, uint32_t version) {
  rpc_status status =
      clnt_broadcast(program, version, 0, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_void, nullptr, print_answer);
  // the broadcast always ends by running out of time; that is a failure only
  // when nobody answered
  if (status == RPC_STAT_TIMED_OUT && !answered.empty()) return 0;
  if (status == RPC_STAT_SUCCESS) return 0;
  std::fprintf(stderr, "%s: broadcast failed: %s\n", program_name, clnt_sperrno(status));
  return 1;
}

} // namespace tools
