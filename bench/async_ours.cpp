// The benchmark client with calls in flight together, over this library's
// asynchronous handle.
//
//   bench_async_ours --port P [--host 127.0.0.1] [--proto udp|tcp]
//                    [--proc null|read] [--size BYTES] [--in-flight N]
//                    [--seconds S] [--warmup S]
//
// One process keeps N calls outstanding on one connection (or socket) for S
// seconds: each completion starts the next call. One JSON line
// (client_frame.h). --size is the length of each READ's reply.
#include <cstring>
#include <vector>

#include <arpa/inet.h>

#include "bench_filters.hpp"
#include "client_frame.h"

namespace {

struct call {
  bench::read_args args;
  bench::byte_args data;
};

struct run_state {
  bench_clients *run;
  bench_tally tally{0, 0};
  rpc_async_client *client = nullptr;
  uint32_t procedure = BENCH_PROC_NULL;
  uint32_t size = 0;
  uint32_t in_flight = 0;
  bool go = true;
  std::vector<call> calls;
  std::vector<char> buffers;
};

run_state state;

bool start(call *c);

void done(void *context, uint32_t, const rpc_error *error) {
  auto *c = static_cast<call *>(context);
  --state.in_flight;
  const bool ok =
      error->status == RPC_STAT_SUCCESS && (state.procedure != BENCH_PROC_READ || c->data.length == state.size);
  state.go = bench_count(state.run, &state.tally, ok) != 0;
  if (state.go) state.go = start(c);
}

bool start(call *c) {
  const timeval timeout{10, 0};
  rpc_status status;
  if (state.procedure == BENCH_PROC_READ) {
    c->args = bench::read_args{7, 0, 0, state.size};
    c->data.length = 0;
    status = clnt_async_call(state.client, BENCH_PROC_READ, bench::proc(bench::xdr_read_args), &c->args,
                             bench::proc(bench::xdr_byte_args), &c->data, timeout, done, c, nullptr);
  } else {
    status = clnt_async_call(state.client, BENCH_PROC_NULL, bench::proc(xdr_void), nullptr, bench::proc(xdr_void),
                             nullptr, timeout, done, c, nullptr);
  }
  if (status != RPC_STAT_SUCCESS) return false;
  ++state.in_flight;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  double seconds = bench_opt_double(argc, argv, "--seconds", 1.0);
  double warmup = bench_opt_double(argc, argv, "--warmup", 0.1);
  bench_time_limit(static_cast<unsigned>(seconds + warmup) + 60);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(bench_opt_long(argc, argv, "--port", 0)));
  inet_aton(bench_opt(argc, argv, "--host", "127.0.0.1"), &server.sin_addr);
  const bool tcp = std::strcmp(bench_opt(argc, argv, "--proto", "tcp"), "tcp") == 0;
  state.procedure = bench_procedure(bench_opt(argc, argv, "--proc", "null"));
  state.size = static_cast<uint32_t>(bench_opt_long(argc, argv, "--size", 0));
  const auto n = static_cast<uint32_t>(bench_opt_long(argc, argv, "--in-flight", 64));
  if (state.size > BENCH_BYTES_MAX || n == 0) return 2;
  bench_clients run;
  state.run = &run;
  if (bench_fork_clients(&run, 1, warmup, seconds)) {
    state.calls.resize(n);
    state.buffers.resize(static_cast<size_t>(n) * (state.size ? state.size : 1));
    for (uint32_t i = 0; i < n; ++i)
      state.calls[i].data.data = state.buffers.data() + static_cast<size_t>(i) * state.size;
    if (!RPCInit(nullptr) || !(state.client = clnt_async_create(&server, BENCH_PROGRAM, BENCH_VERSION,
                                                                tcp ? IPPROTO_TCP : IPPROTO_UDP, n))) {
      state.tally.failures = 1;
    } else {
      for (call &c : state.calls)
        if (!start(&c)) state.tally.failures++;
      // bounded by the window: every completion counts against it
      while (state.go && state.in_flight > 0 && state.tally.failures <= 100)
        if (clnt_async_wait(state.client, timeval{1, 0}) < 0) state.tally.failures++;
    }
    bench_child_done(&run, &state.tally);
  }
  return bench_clients_report(&run);
}
