#include <cstdio>

#include "commands.hpp"
#include "tolvar/rpc.h"

namespace tools {

namespace {

// A server that claims more versions than this is not probed one by one.
constexpr uint32_t most_versions = 64;

const timeval call_timeout = {10, 0};

// A handle, or null after printing why there is none.
rpc_client *connect(const char *host, uint32_t program, uint32_t version, const char *protocol) {
  rpc_client *client = clnt_create(host, program, version, protocol);
  if (!client) {
    std::fprintf(stderr, "%s: %s\n", host, clnt_spcreateerror(host));
    return nullptr;
  }
  // clnt_create gives UDP handles 25 seconds in all; an answer to procedure 0
  // takes no thought, so waiting as long as the TCP call does is plenty
  timeval total = call_timeout;
  clnt_control(client, CLNT_SET_TIMEOUT, &total);
  return client;
}

rpc_status call_null(rpc_client *client) {
  return clnt_call(client, 0, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_void, nullptr, call_timeout);
}

// After a call failed: a denial also says how the server numbers its
// authentication reasons, as a standard server (1 to 7) or as this library's
// servers do by default (101 to 107), which tells a user why a standard
// client shows such a denial as an unknown reason.
void report_failure(rpc_client *client) {
  std::fprintf(stderr, "%s\n", clnt_sperror(client, program_name));
  rpc_error error;
  clnt_geterr(client, &error);
  if (error.status != RPC_STAT_AUTH_ERROR) return;
  const uint32_t sent = static_cast<uint32_t>(error.s2);
  if (sent >= 1 && sent <= 7)
    std::fprintf(stderr, "%s: the server sent reason %lu: standard numbering (1 to 7)\n", program_name,
                 static_cast<unsigned long>(sent));
  else if (sent >= 101 && sent <= 107)
    std::fprintf(stderr, "%s: the server sent reason %lu: Tolvar numbering (101 to 107)\n", program_name,
                 static_cast<unsigned long>(sent));
}

// Calls procedure 0 of one version and says how it went.
bool ping_version(const char *host, uint32_t program, uint32_t version, const char *protocol) {
  rpc_client *client = connect(host, program, version, protocol);
  if (!client) return false;
  rpc_status status = call_null(client);
  if (status != RPC_STAT_SUCCESS) report_failure(client);
  clnt_destroy(client);
  std::printf(status == RPC_STAT_SUCCESS ? "program %lu version %lu ready and waiting\n"
                                         : "program %lu version %lu is not available\n",
              static_cast<unsigned long>(program), static_cast<unsigned long>(version));
  return status == RPC_STAT_SUCCESS;
}

} // namespace

int ping(const char *host, uint32_t program, std::optional<uint32_t> version, const char *protocol) {
  if (version) return ping_version(host, program, *version, protocol) ? 0 : 1;

  // Version 0 is (almost) never served: the refusal names the versions that are.
  rpc_client *client = connect(host, program, 0, protocol);
  if (!client) return 1;
  rpc_status status = call_null(client);
  rpc_error error;
  clnt_geterr(client, &error);
  if (status == RPC_STAT_SUCCESS) {
    clnt_destroy(client);
    std::printf("program %lu version 0 ready and waiting\n", static_cast<unsigned long>(program));
    return 0;
  }
  if (status != RPC_STAT_PROG_VERS_MISMATCH) {
    report_failure(client);
    clnt_destroy(client);
    std::printf("program %lu is not available\n", static_cast<unsigned long>(program));
    return 1;
  }
  clnt_destroy(client);
  uint32_t low = error.low_version, high = error.high_version;
  if (high < low || high - low >= most_versions) {
    std::fprintf(stderr, "%s: program %lu claims versions %lu to %lu; name one to call\n", program_name,
                 static_cast<unsigned long>(program), static_cast<unsigned long>(low),
                 static_cast<unsigned long>(high));
    return 1;
  }
  bool all = true;
  for (uint32_t v = low;; ++v) {
    all = ping_version(host, program, v, protocol) && all;
    if (v == high) break;
  }
  return all ? 0 : 1;
}

} // namespace tools
