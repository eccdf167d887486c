// Handles from host texts and protocol names.
#include <cstring>

#include "client_test.hpp"
#include "fake_peer.hpp"

using namespace client_test;
using fake::bytes;
namespace os = tolvar::os;

namespace {

constexpr uint32_t program = 0x20000099u;

class Create : public library {};

// The fifth number in the host text carries the fake server's port, which the system picked at
// bind. An answered call therefore shows that the text alone led the handle to the right socket.
TEST_F(Create, FiveNumberFormNeedsNoPortmapper) {
  fake::udp_server server(
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::success_reply(call, {})}; });
  std::string host = "127.0.0.1." + std::to_string(server.port());
  rpc_client *client = clnt_create(host.c_str(), program, 1, "udp");
  ASSERT_NE(client, nullptr);
  timeval t;
  // Read before the first call, so these are the values the handle was created with: 25 s for the
  // whole call and 5 s between retransmissions.
  ASSERT_EQ(clnt_control(client, CLNT_GET_TIMEOUT, &t), 1);
  EXPECT_EQ(t.tv_sec, 25);
  ASSERT_EQ(clnt_control(client, CLNT_GET_RETRY_TIMEOUT, &t), 1);
  EXPECT_EQ(t.tv_sec, 5);
  EXPECT_EQ(clnt_call(client, 0, filter(xdr_void), nullptr, filter(xdr_void), nullptr, ms(100)), RPC_STAT_SUCCESS);
  clnt_destroy(client);

  fake::tcp_server tcp([](const bytes &call) { return fake::tcp_server::answer{{fake::success_reply(call, {})}}; });
  host = "127.0.0.1." + std::to_string(tcp.port());
  // Upper case here and lower case above: the protocol name has to match in either.
  client = clnt_create(host.c_str(), program, 1, "TCP");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(clnt_call(client, 0, filter(xdr_void), nullptr, filter(xdr_void), nullptr, ms(1000)), RPC_STAT_SUCCESS);
  clnt_destroy(client);
}

// Every valid text keeps its meaning; a number out of range refuses the
// text before anything is sent, never wrapping onto another machine or port.
TEST_F(Create, HostTexts) {
  struct row {
    const char *host;
    uint32_t address; // 0: refused as an unknown host
    // In host byte order, like address; the checks convert both before comparing.
    uint16_t port;
  } rows[] = {
      {"127.0.0.1.40000", 0x7F000001u, 40000}, // above the signed range
      {"127.0.0.1.65535", 0x7F000001u, 65535},
      {"127.000.0.001.00080", 0x7F000001u, 80},
      {"255.255.255.254.1", 0xFFFFFFFEu, 1},
      {"300.1.1.1", 0, 0},
      {"256.0.0.1.4000", 0, 0},
      {"127.0.0.256.4000", 0, 0},
      {"1.2.3.99999999999999999999.1", 0, 0},
      {"127.0.0.1.65536", 0, 0},
      {"127.0.0.1.99999999999999999999", 0, 0},
  };
  rpc_createerr *createerr = get_rpc_createerr();
  for (const row &r : rows) {
    SCOPED_TRACE(r.host);
    for (const char *protocol : {"udp", "tcp"}) {
      if (r.address == 0) {
        // Reset first, so that the failure recorded for the previous row or protocol cannot
        // satisfy the check after clnt_create.
        createerr->status = RPC_STAT_SUCCESS;
        EXPECT_EQ(clnt_create(r.host, program, 1, protocol), nullptr);
        EXPECT_EQ(createerr->status, RPC_STAT_UNKNOWN_HOST);
        EXPECT_EQ(createerr->error.error_number, os::WSAHOST_NOT_FOUND);
        EXPECT_EQ(clnt_qk_create(r.host, program, 1, protocol, 0, 0), nullptr);
        EXPECT_EQ(createerr->status, RPC_STAT_UNKNOWN_HOST);
        continue;
      }
      if (std::strcmp(protocol, "tcp") == 0) continue; // nothing to connect to
      rpc_client *client = clnt_create(r.host, program, 1, protocol);
      ASSERT_NE(client, nullptr);
      sockaddr_in server;
      ASSERT_EQ(clnt_control(client, CLNT_GET_SERVER_ADDR, &server), 1);
      EXPECT_EQ(server.sin_port, os::htons(r.port));
      EXPECT_EQ(server.sin_addr.s_addr, os::htonl(r.address));
      EXPECT_EQ(server.sin_family, AF_INET);
      clnt_destroy(client);
    }
  }
}

TEST_F(Create, FailuresAreRecorded) {
  rpc_createerr *createerr = get_rpc_createerr();
  EXPECT_EQ(clnt_create("127.0.0.1.9", program, 1, "no-such-protocol"), nullptr);
  EXPECT_EQ(createerr->status, RPC_STAT_UNKNOWN_PROTO);
  EXPECT_EQ(createerr->error.error_number, os::WSAEPFNOSUPPORT);
  if (qk_getprotobyname("icmp")) {
    EXPECT_EQ(clnt_create("127.0.0.1.9", program, 1, "icmp"), nullptr);
    EXPECT_EQ(createerr->status, RPC_STAT_SYSTEM_ERROR);
    EXPECT_EQ(createerr->error.error_number, os::WSAEPFNOSUPPORT);
  }
  rpc_task *task = tolvar::rpc_current_task;
  tolvar::rpc_current_task = nullptr;
  EXPECT_EQ(clnt_create("127.0.0.1.9", program, 1, "udp"), nullptr);
  rpc_createerr fallback = *get_rpc_createerr();
  tolvar::rpc_current_task = task;
  EXPECT_EQ(fallback.status, RPC_STAT_NOT_INITIALIZED);
  EXPECT_EQ(fallback.error.error_number, os::WSANOTINITIALISED);
}

} // namespace
