// A load client over this library: ECHO calls with fresh values to the soak
// service, one after another, for a number of seconds (or calls), each
// checked against its value. With --until-failure it stops at the first
// failed call (the server-kill case). Prints the line of soak_protocol.h.
//
//   soak_client udp|tcp HOST PORT [--seconds S] [--count N] [--timeout S]
//               [--retry MS] [--interval MS] [--until-failure]
// --interval waits that long between calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>

#include "soak/load_stats.hpp"
#include "soak/soak_protocol.h"
#include "tolvar/rpc.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: soak_client udp|tcp HOST PORT [options]\n");
    return 3;
  }
  bool udp = std::strcmp(argv[1], "udp") == 0;
  double seconds = 10;
  long count = 0;
  long timeout_s = 5, retry_ms = 1000, interval_ms = 0;
  bool until_failure = false;
  for (int i = 4; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
      count = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
      timeout_s = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--retry") && i + 1 < argc)
      retry_ms = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--interval") && i + 1 < argc)
      interval_ms = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--until-failure"))
      until_failure = true;
    else
      return 3;
  }
  if (!RPCInit(nullptr)) return 2;
  RPCControl(128, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(uint16_t(std::atoi(argv[3])));
  server.sin_addr.s_addr = inet_addr(argv[2]);
  SOCKET sock = INVALID_SOCKET;
  timeval retry{retry_ms / 1000, (retry_ms % 1000) * 1000};
  rpc_client *client = udp ? clntudp_create(&server, SOAK_PROGRAM, SOAK_VERSION, retry, &sock)
                           : clnttcp_create(&server, SOAK_PROGRAM, SOAK_VERSION, &sock, 0, 0);
  if (!client) {
    std::printf("ERROR stage=create status=%d\n", int(get_rpc_createerr()->status));
    return 2;
  }
  timeval total{timeout_s, 0};
  soak::load_stats stats;
  uint32_t value = uint32_t(std::rand());
  while ((count > 0 ? stats.made < count : true) && stats.elapsed() < seconds) {
    if (interval_ms && stats.made) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    uint32_t sent = ++value, got = 0;
    ++stats.made;
    auto began = soak::clock_type::now();
    rpc_status status = clnt_call(client, SOAK_PROC_ECHO, reinterpret_cast<xdr_proc>(xdr_u_int), &sent,
                                  reinterpret_cast<xdr_proc>(xdr_u_int), &got, total);
    if (status == RPC_STAT_SUCCESS && got == sent) {
      stats.answer(began);
      continue;
    }
    stats.lose(status == RPC_STAT_SUCCESS ? -1 : int(status));
    if (until_failure) break;
    // a TCP handle whose connection failed is done: make a new one
    if (!udp) {
      clnt_destroy(client);
      sock = INVALID_SOCKET;
      client = clnttcp_create(&server, SOAK_PROGRAM, SOAK_VERSION, &sock, 0, 0);
      if (!client) break;
    }
  }
  stats.print();
  if (client) clnt_destroy(client);
  RPCExit();
  return 0;
}
