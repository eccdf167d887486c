// The benchmark client over this library.
//
//   bench_client_ours --port P [--host 127.0.0.1] [--proto udp|tcp]
//                     [--proc null|add|bytes|sleep] [--size BYTES]
//                     [--clients N] [--seconds S] [--warmup S] [--buffer N]
//
// N processes, each with its own client handle, call for S seconds; one JSON
// line (client_frame.h). --buffer sizes the TCP record buffers (0: the
// library's default, as clnt_create gives them).
#include <cstring>
#include <vector>

#include <arpa/inet.h>

#include "bench_filters.hpp"
#include "client_frame.h"

namespace {

sockaddr_in server{};
bool tcp = true;
uint32_t procedure = BENCH_PROC_NULL;
std::vector<char> payload;
rpc_client *client;
const timeval timeout{10, 0};
uint32_t buffer = 0;

int setup() {
  if (!RPCInit(nullptr)) return 0;
  RPCControl(128, 0);
  SOCKET sock = INVALID_SOCKET;
  sockaddr_in address = server;
  client = tcp ? clnttcp_create(&address, BENCH_PROGRAM, BENCH_VERSION, &sock, buffer, buffer)
               : clntudp_create(&address, BENCH_PROGRAM, BENCH_VERSION, timeval{1, 0}, &sock);
  return client != nullptr;
}

int call() {
  switch (procedure) {
  case BENCH_PROC_BYTES: {
    bench::byte_args args{payload.data(), static_cast<uint32_t>(payload.size())};
    uint32_t length = 0;
    return clnt_call(client, procedure, bench::proc(bench::xdr_byte_args), &args, bench::proc(xdr_u_int), &length,
                     timeout) == RPC_STAT_SUCCESS &&
           length == payload.size();
  }
  case BENCH_PROC_ADD: {
    bench::add_args args{20, 22};
    int32_t sum = 0;
    return clnt_call(client, procedure, bench::proc(bench::xdr_add_args), &args, bench::proc(xdr_int), &sum, timeout) ==
               RPC_STAT_SUCCESS &&
           sum == 42;
  }
  default:
    return clnt_call(client, procedure, bench::proc(xdr_void), nullptr, bench::proc(xdr_void), nullptr, timeout) ==
           RPC_STAT_SUCCESS;
  }
}

} // namespace

int main(int argc, char **argv) {
  double seconds = bench_opt_double(argc, argv, "--seconds", 1.0);
  double warmup = bench_opt_double(argc, argv, "--warmup", 0.1);
  bench_time_limit(static_cast<unsigned>(seconds + warmup) + 60);
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(bench_opt_long(argc, argv, "--port", 0)));
  inet_aton(bench_opt(argc, argv, "--host", "127.0.0.1"), &server.sin_addr);
  tcp = std::strcmp(bench_opt(argc, argv, "--proto", "tcp"), "tcp") == 0;
  const char *p = bench_opt(argc, argv, "--proc", "null");
  procedure = !std::strcmp(p, "bytes")   ? BENCH_PROC_BYTES
              : !std::strcmp(p, "add")   ? BENCH_PROC_ADD
              : !std::strcmp(p, "sleep") ? BENCH_PROC_SLEEP
                                         : BENCH_PROC_NULL;
  buffer = static_cast<uint32_t>(bench_opt_long(argc, argv, "--buffer", 0));
  payload.assign(static_cast<size_t>(bench_opt_long(argc, argv, "--size", 0)), 'x');
  bench_client_ops ops{setup, call};
  return bench_run_clients(&ops, static_cast<int>(bench_opt_long(argc, argv, "--clients", 1)), warmup, seconds);
}
