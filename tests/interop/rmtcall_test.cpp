// The indirect call through Debian's rpcbind to the libtirpc peer, and
// callrpc against the same peer.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "interop/interop.hpp"
#include "interop/peer_filters.hpp"
#include "platform/os.hpp"
#include "tolvar/rpc.h"

namespace {

namespace os = tolvar::os;
using clock_type = std::chrono::steady_clock;

using namespace peer_filters;

// The port is left at 0, and the tests check that the calls leave it so.
sockaddr_in address_of(const char *dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = os::htonl(0x7F000001u);
  // The loopback address set above remains when the lookup finds nothing. The looked-up bytes are
  // already in network order, so they are copied unchanged.
  if (HOSTENT *h = qk_gethostbyname(dotted)) std::memcpy(&a.sin_addr, h->h_addr_list[0], 4);
  return a;
}

// Starts a fresh peer server for each test, so no test depends on what another did to it.
class Rmtcall : public ::testing::Test {
protected:
  void SetUp() override {
    // The skip leaves SetUp before RPCInit, but TearDown still runs, which is why it asks the same
    // question before calling RPCExit.
    if (!interop::enabled()) GTEST_SKIP() << "interop tests need the namespace runner";
    RPCInit(nullptr);
    peer = interop::start_peer_server();
    ASSERT_GT(peer.pid(), 0);
    // Looked up for version 1 only. The peer registers both versions on one UDP transport, so this
    // port also holds for the version 2 calls.
    udp_port = interop::rpcbind_port(PEER_PROGRAM, 1, "udp");
    ASSERT_NE(udp_port, 0u);
  }
  void TearDown() override {
    if (interop::enabled()) RPCExit();
  }
  interop::process peer;
  unsigned udp_port = 0;
};

// Makes two calls for each of two addresses, hence at least four frames in the capture; the bound
// is a minimum because a resend would add more.
TEST_F(Rmtcall, ThroughRpcbindToThePeer) {
  interop::capture cap("port 111");
  for (const char *host : {"127.0.0.1", interop::host_address()}) {
    SCOPED_TRACE(host);
    sockaddr_in a = address_of(host);
    add_args args{40, 2};
    int32_t sum = 0;
    uint32_t port = 0;
    EXPECT_EQ(pmap_rmtcall(&a, PEER_PROGRAM, 1, PEER_PROC_ADD, filter(xdr_add_args), &args, filter(xdr_int), &sum,
                           timeval{5, 0}, &port),
              RPC_STAT_SUCCESS);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(port, udp_port); // the peer's, not the portmapper's
    EXPECT_EQ(a.sin_port, 0);

    // arguments far beyond what a 400-byte buffer would hold
    std::string long_text(4000, 'x');
    // The string filters take the address of a char pointer, not the text itself. A null pointer
    // on the result side makes decoding allocate the string, which xdr_free later releases.
    char *text = long_text.data();
    char *echoed = nullptr;
    // Cleared so that the value left by the ADD call cannot satisfy the check after this one.
    port = 0;
    EXPECT_EQ(pmap_rmtcall(&a, PEER_PROGRAM, 2, PEER_PROC_ECHO, filter(xdr_text), &text, filter(xdr_text), &echoed,
                           timeval{5, 0}, &port),
              RPC_STAT_SUCCESS);
    ASSERT_NE(echoed, nullptr);
    EXPECT_EQ(std::string(echoed), long_text);
    EXPECT_EQ(port, udp_port);
    xdr_free(filter(xdr_wrapstring), &echoed);
  }
  // the indirect calls went over UDP, and none over TCP
  EXPECT_GE(cap.fields("frame.number", "udp and rpc.program == 100000 and rpc.procedure == 5").size(), 4u)
      << cap.summary();
  // Capturing the whole of port 111, not just its UDP side, is what lets this check notice an
  // indirect call sent over TCP.
  EXPECT_TRUE(cap.fields("frame.number", "tcp and rpc.program == 100000 and rpc.procedure == 5").empty())
      << cap.summary();
  std::string report;
  EXPECT_TRUE(cap.verify("", &report)) << report;
}

// rpcbind does not answer an indirect call it cannot make: the call ends
// with the caller's time-out, after sending again within it.
TEST_F(Rmtcall, UnregisteredProgramTimesOutWithinTheTimeOut) {
  interop::capture cap("udp port 111");
  sockaddr_in a = address_of("127.0.0.1");
  uint32_t port = 77;
  const auto start = clock_type::now();
  EXPECT_EQ(pmap_rmtcall(&a, PEER_PROGRAM + 1, 1, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr,
                         timeval{1, 0}, &port),
            RPC_STAT_TIMED_OUT);
  const auto elapsed = clock_type::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
  // far short of a handle's own 25 s: the caller's time-out ended it
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(a.sin_port, 0);
  // sent again every fifth of the time-out from the first send, five times
  // at most; a loaded machine may wake the caller late and so leave out the
  // last sends
  std::vector<std::string> sent = cap.fields("frame.time_relative", "rpc.procedure == 5 and rpc.msgtyp == 0");
  EXPECT_GE(sent.size(), 2u) << cap.summary();
  EXPECT_LE(sent.size(), 5u) << cap.summary();
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_GE(std::stod(sent[i]) - std::stod(sent[0]), 0.2 * double(i) - 0.02) << cap.summary();

  EXPECT_EQ(pmap_rmtcall(nullptr, PEER_PROGRAM, 1, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr,
                         timeval{1, 0}, &port),
            RPC_STAT_FAILED);
}

TEST_F(Rmtcall, CallrpcReachesThePeerByNameAndAddress) {
  for (const std::string &host : {interop::host_name(), std::string(interop::host_address())}) {
    SCOPED_TRACE(host);
    // Chosen so that the sum leaves the signed range: 4000000000 wraps to -294967296, and the
    // peer's unsigned addition must arrive as that same value.
    add_args args{2000000000, 2000000000};
    int32_t sum = 0;
    EXPECT_EQ(callrpc(host.c_str(), PEER_PROGRAM, 2, PEER_PROC_ADD, filter(xdr_add_args), &args, filter(xdr_int), &sum),
              RPC_STAT_SUCCESS);
    EXPECT_EQ(sum, static_cast<int32_t>(4000000000u));
  }
  // the peer's own refusal comes back as the call's status
  EXPECT_EQ(
      callrpc("127.0.0.1", PEER_PROGRAM, 1, PEER_PROC_SYSERR, filter(xdr_void), nullptr, filter(xdr_void), nullptr),
      RPC_STAT_SYSTEM_ERROR);
  // Unlike the indirect call, which can only time out on an unregistered program, callrpc reports
  // the missing registration as a status.
  EXPECT_EQ(
      callrpc("127.0.0.1", PEER_PROGRAM + 1, 1, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr),
      RPC_STAT_PROG_NOT_REGISTERED);
}

} // namespace
