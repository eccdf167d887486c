// The catalogue client in C++: the C client's calls, timed with
// std::chrono.
//
//   catalogue-client-cpp HOST udp|tcp
#include <chrono>
#include <cstdio>
#include <string_view>

#include "catalogue.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// A handle destroyed with its scope.
struct client_handle {
  rpc_client *client;
  ~client_handle() { clnt_destroy(client); }
};

// Arguments always go out through the reading filter, since ECHO and TOTAL both take a reading;
// results_filter must match the type behind results, which is a bare pointer. The timeval allows
// ten seconds. Use results only when this returns true.
bool call(rpc_client *client, uint32_t procedure, catalogue::reading &args, xdr_proc results_filter, void *results) {
  auto start = clock_type::now();
  rpc_status status =
      clnt_call(client, procedure, catalogue::reading_filter(), &args, results_filter, results, timeval{10, 0});
  if (status != RPC_STAT_SUCCESS) {
    std::fprintf(stderr, "%s\n", clnt_sperror(client, "client: call failed"));
    return false;
  }
  // No newline here: the caller finishes the line with the decoded result.
  std::printf("client: received in %.3f ms ", ms_since(start));
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 || (std::string_view(argv[2]) != "udp" && std::string_view(argv[2]) != "tcp")) {
    std::fprintf(stderr, "usage: %s HOST udp|tcp\n", argv[0]);
    return 2;
  }
  const char *host = argv[1], *protocol = argv[2];
  // Declared before the handle, so that on every return the handle is destroyed first and RPCExit
  // runs last.
  catalogue::library library;
  if (!library) return 1;

  auto start = clock_type::now();
  client_handle handle{clnt_create(host, catalogue::program, catalogue::version, protocol)};
  if (!handle.client) {
    std::fprintf(stderr, "client: cannot reach %s over %s: %s\n", host, protocol, clnt_spcreateerror(nullptr));
    return 1;
  }
  std::printf("client: connected to %s over %s in %.3f ms\n", host, protocol, ms_since(start));

  catalogue::reading sent{"sensor-7", {3, 1, 4, 1, 5, 9, 2, 6}, {"kitchen", "hourly"}};
  // A failure is only noted here, so TOTAL is still tried after a failed ECHO and the exit status
  // covers both.
  bool ok = true;

  std::printf("client: sending ECHO %s\n", catalogue::describe(sent).c_str());
  catalogue::reading echoed;
  if (call(handle.client, catalogue::proc_echo, sent, catalogue::reading_filter(), &echoed)) {
    std::printf("%s\n", catalogue::describe(echoed).c_str());
    // Compares name, values and tags member by member, so order and duplicates count too.
    if (!(echoed == sent)) {
      std::fprintf(stderr, "client: the echo differs from what was sent\n");
      ok = false;
    }
  } else {
    ok = false;
  }

  std::printf("client: sending TOTAL of the same reading\n");
  int32_t total = 0;
  if (call(handle.client, catalogue::proc_total, sent, reinterpret_cast<xdr_proc>(xdr_int), &total)) {
    std::printf("total=%d\n", total);
    // 3+1+4+1+5+9+2+6 = 31; change this number whenever the values in sent change.
    if (total != 31) {
      std::fprintf(stderr, "client: expected the total 31\n");
      ok = false;
    }
  } else {
    ok = false;
  }
  return ok ? 0 : 1;
}
