// The benchmark client over this library.
//
//   bench_client_ours --port P [--host 127.0.0.1] [--proto udp|tcp]
//                     [--proc null|add|bytes|read|sleep] [--size BYTES]
//                     [--clients N] [--seconds S] [--warmup S] [--buffer N]
//
// N processes, each with its own client handle, call for S seconds; one JSON
// line (client_frame.h). --size is the argument's length for BYTES and the
// reply's for READ. --buffer sizes the TCP record buffers (0: the library's
// default, 4,000 bytes, as clnt_create gives them).
#include <cstring>
#include <vector>

#include <arpa/inet.h>

#include "bench_filters.hpp"
#include "client_frame.h"

namespace {

sockaddr_in server{};
bool tcp = true;
uint32_t procedure = BENCH_PROC_NULL;
uint32_t size = 0;
std::vector<char> payload; // BYTES: the argument; READ: where the reply lands
rpc_client *client;
const timeval timeout{10, 0};
uint32_t buffer = 0;

bool make_client() {
  if (!RPCInit(nullptr)) return false;
  RPCControl(RPC_CONTROL_SILENT, 0);
  SOCKET sock = INVALID_SOCKET;
  sockaddr_in address = server;
  client = tcp ? clnttcp_create(&address, BENCH_PROGRAM, BENCH_VERSION, &sock, buffer, buffer)
               : clntudp_create(&address, BENCH_PROGRAM, BENCH_VERSION, timeval{1, 0}, &sock);
  return client != nullptr;
}

bool succeeded(rpc_status status) { return status == RPC_STAT_SUCCESS; }

bool one_call() {
  switch (procedure) {
  case BENCH_PROC_BYTES: {
    bench::byte_args args{payload.data(), size};
    uint32_t length = 0;
    return succeeded(clnt_call(client, procedure, bench::proc(bench::xdr_byte_args), &args, bench::proc(xdr_u_int),
                               &length, timeout)) &&
           length == size;
  }
  case BENCH_PROC_READ: {
    bench::read_args args{7, 0, 0, size};
    bench::byte_args data{payload.data(), 0};
    return succeeded(clnt_call(client, procedure, bench::proc(bench::xdr_read_args), &args,
                               bench::proc(bench::xdr_byte_args), &data, timeout)) &&
           data.length == size;
  }
  case BENCH_PROC_ADD: {
    bench::add_args args{20, 22};
    int32_t sum = 0;
    return succeeded(clnt_call(client, procedure, bench::proc(bench::xdr_add_args), &args, bench::proc(xdr_int), &sum,
                               timeout)) &&
           sum == 42;
  }
  default:
    return succeeded(
        clnt_call(client, procedure, bench::proc(xdr_void), nullptr, bench::proc(xdr_void), nullptr, timeout));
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
  procedure = bench_procedure(bench_opt(argc, argv, "--proc", "null"));
  buffer = static_cast<uint32_t>(bench_opt_long(argc, argv, "--buffer", 0));
  size = static_cast<uint32_t>(bench_opt_long(argc, argv, "--size", 0));
  if (size > BENCH_BYTES_MAX) return 2;
  payload.assign(BENCH_BYTES_MAX, 'x');
  bench_clients run;
  if (bench_fork_clients(&run, static_cast<int>(bench_opt_long(argc, argv, "--clients", 1)), warmup, seconds)) {
    bench_tally tally{0, 0};
    if (!make_client())
      tally.failures = 1;
    else
      while (bench_count(&run, &tally, one_call())) {
      }
    bench_child_done(&run, &tally);
  }
  return bench_clients_report(&run);
}
