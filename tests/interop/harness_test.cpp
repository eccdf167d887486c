// The harness itself against the real peers: rpcbind, rpcinfo, the libtirpc
// peer server and client, and the capture verifier. Uses no library code, so
// a failure here points at the environment or the harness, not at Tolvar.
#include "interop/interop.hpp"

#include <string>
#include <vector>

namespace {

using interop::run_argv;
using interop::run_peer_client;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string program_text() { return std::to_string(PEER_PROGRAM); }

TEST(Harness, RpcbindAnswersOnLoopbackAndOnTheMachineName) {
  INTEROP_REQUIRED();
  ASSERT_STRNE(interop::host_address(), "");
  std::string text;
  ASSERT_EQ(run_argv({"getent", "hosts", interop::host_name()}, &text), 0) << text;
  EXPECT_TRUE(contains(text, interop::host_address())) << text;

  for (const std::string &host : {std::string("127.0.0.1"), interop::host_name()}) {
    ASSERT_EQ(run_argv({"rpcinfo", "-p", host}, &text), 0) << host << ": " << text;
    EXPECT_TRUE(contains(text, "100000    2   udp    111  portmapper")) << text;
    EXPECT_TRUE(contains(text, "100000    2   tcp    111  portmapper")) << text;
  }
}

TEST(Harness, PeerServerRegistersBothVersionsAndUnregistersOnTerm) {
  INTEROP_REQUIRED();
  auto peer = interop::start_peer_server();
  ASSERT_GT(peer.pid(), 0);
  std::vector<unsigned> ports;
  for (uint32_t v : {PEER_VERSION_LOW, PEER_VERSION_HIGH})
    for (const char *proto : {"udp", "tcp"}) {
      unsigned port = interop::rpcbind_port(PEER_PROGRAM, v, proto);
      EXPECT_NE(port, 0u) << "version " << v << " " << proto;
      ports.push_back(port);
    }
  // one transport per protocol serves both versions
  EXPECT_EQ(ports[0], ports[2]);
  EXPECT_EQ(ports[1], ports[3]);

  std::string text;
  const std::string host = interop::host_name();
  EXPECT_EQ(run_argv({"rpcinfo", "-u", host, program_text(), "1"}, &text), 0) << text;
  EXPECT_TRUE(contains(text, "version 1 ready and waiting")) << text;
  EXPECT_EQ(run_argv({"rpcinfo", "-t", host, program_text(), "2"}, &text), 0) << text;
  EXPECT_TRUE(contains(text, "version 2 ready and waiting")) << text;

  EXPECT_EQ(peer.stop(), 0);
  for (uint32_t v : {PEER_VERSION_LOW, PEER_VERSION_HIGH})
    for (const char *proto : {"udp", "tcp"})
      EXPECT_TRUE(interop::wait_mapping(PEER_PROGRAM, v, proto, false)) << "version " << v << " " << proto;
}

// The peer client against the peer server: every answer our tests will
// compare with, over both transports, so that the peers are known good.
TEST(Harness, PeerClientMeetsPeerServer) {
  INTEROP_REQUIRED();
  auto peer = interop::start_peer_server();
  ASSERT_GT(peer.pid(), 0);
  const std::string prog = program_text();
  const std::string v3 = std::to_string(PEER_VERSION_HIGH + 1);
  const std::string tcp_port = std::to_string(interop::rpcbind_port(PEER_PROGRAM, 1, "tcp"));
  const std::string udp_port = std::to_string(interop::rpcbind_port(PEER_PROGRAM, 1, "udp"));
  struct row {
    std::vector<std::string> args; // after HOST PROGRAM
    int status;
    std::string expect;
  };
  const std::vector<row> rows = {
      {{"1", "PROTO", "null"}, 0, "OK result="},
      {{"2", "PROTO", "echo", "hello, peer"}, 0, "OK result=hello, peer"},
      {{"1", "PROTO", "add", "40", "2"}, 0, "OK result=42"},
      {{"1", "PROTO", "add", "2147483647", "1"}, 0, "OK result=-2147483648"},
      {{"1", "PROTO", "delay", "30"}, 0, "OK result=30"},
      {{"1", "PROTO", "whoami"}, 0, "OK flavor=0"},
      {{"2", "PROTO", "whoami", "--auth", "unix:tester:1234:567:8,9,10"},
       0,
       "machine=tester uid=1234 gid=567 gids=8,9,10"},
      {{"1", "PROTO", "syserr"}, 1, "ERROR stage=call status=12"},
      {{"1", "PROTO", "99"}, 1, "ERROR stage=call status=10"},
      // an echo text longer than the peer takes
      {{"1", "PROTO", "1", "--raw", "00010000"}, 1, "ERROR stage=call status=11"},
      {{v3, "PROTO", "null", "--port", "PORT"}, 1, "ERROR stage=call status=9 low=1 high=2"},
      {{"1", "PROTO", "null", "--count", "500"}, 0, "OK calls=500 "},
  };
  for (const char *proto : {"udp", "tcp"}) {
    for (const auto &r : rows) {
      std::vector<std::string> args{interop::host_address(), prog};
      for (auto a : r.args)
        args.push_back(a == "PROTO" ? proto : a == "PORT" ? (*proto == 'u' ? udp_port : tcp_port) : a);
      std::string out;
      EXPECT_EQ(run_peer_client(args, &out), r.status) << proto << " " << r.args[2] << ": " << out;
      EXPECT_TRUE(contains(out, r.expect)) << proto << " " << r.args[2] << ": " << out;
    }
  }

  // every UDP datagram reaches the dispatcher: three retransmissions of one
  // call that the peer is too slow to answer make four calls
  std::string out;
  ASSERT_EQ(run_peer_client({"127.0.0.1", prog, "1", "udp", "count", "3"}, &out), 0) << out;
  const unsigned before = std::stoul(out.substr(out.find("result=") + 7));
  EXPECT_EQ(
      run_peer_client({"127.0.0.1", prog, "1", "udp", "delay", "900", "--timeout", "0.7", "--retry", "200"}, &out), 1)
      << out;
  EXPECT_TRUE(contains(out, "status=5")) << out;
  ASSERT_EQ(run_peer_client({"127.0.0.1", prog, "1", "udp", "count", "3"}, &out), 0) << out;
  EXPECT_GE(std::stoul(out.substr(out.find("result=") + 7)) - before, 3u) << out;
}

TEST(Harness, RpcbindAnswersTheIndirectCall) {
  INTEROP_REQUIRED();
  auto peer = interop::start_peer_server();
  ASSERT_GT(peer.pid(), 0);
  std::string out;
  ASSERT_EQ(
      run_peer_client(
          {interop::host_address(), program_text(), "1", "udp", "add", "5", "6", "--callit", "--timeout", "5"}, &out),
      0)
      << out;
  const std::string port = std::to_string(interop::rpcbind_port(PEER_PROGRAM, 1, "udp"));
  EXPECT_TRUE(contains(out, "OK port=" + port + " result=11")) << out;
}

TEST(Harness, CaptureOfRpcinfoDissectsCleanly) {
  INTEROP_REQUIRED();
  auto peer = interop::start_peer_server();
  ASSERT_GT(peer.pid(), 0);
  interop::capture cap;
  ASSERT_TRUE(cap.ok());
  std::string text;
  EXPECT_EQ(run_argv({"rpcinfo", "-p", interop::host_name()}, &text), 0) << text;
  EXPECT_EQ(run_argv({"rpcinfo", "-u", interop::host_name(), program_text(), "1"}, &text), 0) << text;
  EXPECT_EQ(run_argv({"rpcinfo", "-t", interop::host_name(), program_text(), "2"}, &text), 0) << text;
  std::string report;
  EXPECT_TRUE(cap.verify("", &report)) << report;
  // the calls to the peer over both transports were seen as such
  EXPECT_EQ(cap.fields("frame.protocols", "rpc.program == " + program_text() + " and rpc.msgtyp == 0").size(), 2u)
      << cap.summary();
}

// The verifier must fail a capture that holds a datagram which is not RPC.
TEST(Harness, CaptureRejectsWhatIsNotRpc) {
  INTEROP_REQUIRED();
  interop::capture cap("udp port 111");
  ASSERT_TRUE(cap.ok());
  std::string text;
  EXPECT_EQ(run_argv({"rpcinfo", "-u", "127.0.0.1", "100000", "2"}, &text), 0) << text;
  // four bytes, too short to be a message; then a call cut off after its
  // program number
  EXPECT_EQ(run_argv({"bash", "-c",
                      "printf abcd > /dev/udp/127.0.0.1/111; "
                      "printf '\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0\\2\\0\\1\\206\\240' > /dev/udp/127.0.0.1/111"},
                     &text),
            0)
      << text;
  std::string report;
  EXPECT_FALSE(cap.verify("", &report)) << report;
  EXPECT_FALSE(contains(report, " 0 payload not RPC")) << report;
  EXPECT_TRUE(contains(report, "1 malformed")) << report;
}

} // namespace
