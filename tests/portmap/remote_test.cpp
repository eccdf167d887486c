// tolvar-portmap seen from a second host: a network namespace of the
// test's own, joined to this one by a veth pair (10.78.0.1 here, 10.78.0.2
// there). Its callers are not on the loopback network, so what they may
// change and what they are answered over UDP are the remote rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "portmap/harness.hpp"
#include "portmap/wire.hpp"
#include "tolvar/rpc.h"

using namespace portmap_test;

namespace {

// SetUp's "ip netns add" creates this same name, and wire::make_socket opens it as
// /run/netns/pmremote, so the commands and this constant must agree.
constexpr const char *remote = "pmremote";
constexpr const char *here = "10.78.0.1";
constexpr uint32_t program = 0x20078001;

class Remote : public ::testing::Test {
protected:
  void SetUp() override {
    INTEROP_REQUIRED();
    ip("netns add pmremote");
    ip("link add pm-here type veth peer name eth0 netns pmremote");
    ip("addr add 10.78.0.1/24 dev pm-here");
    ip("link set pm-here up");
    ip("-n pmremote addr add 10.78.0.2/24 dev eth0");
    ip("-n pmremote link set eth0 up");
    ip("-n pmremote link set lo up");
    // A failed command returns only from ip(), so this line is still reached and TearDown removes
    // a half-built pair. It stays false if SetUp leaves at its first line, and then there is
    // nothing to delete.
    made = true;
  }
  void TearDown() override {
    // the pair first: a namespace's devices go only once its last user has
    if (made) interop::run_command("ip link del pm-here; ip netns del pmremote", nullptr);
  }
  // ASSERT_EQ returns from the enclosing function, which must therefore return void. The failure
  // carries the command and its output.
  static void ip(const std::string &arguments) {
    std::string out;
    ASSERT_EQ(interop::run_command("ip " + arguments, &out), 0) << arguments << ": " << out;
  }
  // A call from the second host over UDP: the reply, or nothing.
  static std::optional<wire::reply> udp_call(uint32_t version, uint32_t procedure, const wire::bytes &args = {},
                                             int timeout_ms = 1500) {
    // Each call takes a new xid and a new socket, so a late answer to an earlier call cannot be
    // taken for this one.
    static uint32_t xid = 0x54000000;
    int s = wire::make_socket(SOCK_DGRAM, remote);
    wire::bytes request = wire::call(++xid, pmap_program, version, procedure, args);
    auto answer = wire::udp_exchange(s, here, 111, request, timeout_ms);
    wire::close_socket(s);
    if (!answer) return std::nullopt;
    auto reply = wire::parse_reply(*answer);
    if (reply) {
      // Checked on each parsed answer, so the tests that go through udp_call also test the size
      // rule. A NULL call is 40 bytes and its successful reply 24.
      EXPECT_LE(reply->size, request.size()) << "an answer larger than its request went to a remote sender";
    }
    return reply;
  }
  static std::optional<wire::reply> tcp_call(uint32_t version, uint32_t procedure, const wire::bytes &args = {}) {
    static uint32_t xid = 0x55000000;
    auto answer =
        wire::tcp_exchange(here, 111, wire::call(++xid, pmap_program, version, procedure, args), 3000, remote);
    if (!answer) return std::nullopt;
    return wire::parse_reply(*answer);
  }
  // The marker stands for no reply, a refused call or an empty result. A refusal is an explicit 0
  // word, so a test expecting 0 cannot pass on silence.
  static uint32_t word_of(const std::optional<wire::reply> &reply) {
    if (!reply || reply->accept_stat != 0) return 0xDEADBEEF;
    return wire::reader(reply->results).word().value_or(0xDEADBEEF);
  }
  // The four words of a version 2 mapping: program, version 1, protocol (17 UDP, 6 TCP) and port.
  // Lookups and UNSET pass port 0.
  static wire::bytes v2_mapping(uint32_t protocol, uint32_t port) {
    return wire::writer().word(program).word(1).word(protocol).word(port).out;
  }
  bool made = false;
};

} // namespace

TEST_F(Remote, ChangesAreRefused) {
  running_portmap pm = start_portmap();
  ASSERT_TRUE(answers_null(here, 111, remote)) << "the second host cannot reach the portmapper";
  EXPECT_EQ(word_of(udp_call(2, PMAPPROC_SET, v2_mapping(17, 4100))), 0u);
  EXPECT_EQ(word_of(tcp_call(2, PMAPPROC_SET, v2_mapping(6, 4100))), 0u);
  wire::bytes rpcb = wire::writer().word(program).word(1).text("tcp").text("0.0.0.0.16.4").text("superuser").out;
  EXPECT_EQ(word_of(tcp_call(3, 1, rpcb)), 0u);
  EXPECT_EQ(interop::rpcbind_port(program, 1, "udp"), 0u);
  EXPECT_EQ(interop::rpcbind_port(program, 1, "tcp"), 0u);

  // nor may they remove what this machine registered
  ASSERT_TRUE(RPCInit(0));
  ASSERT_TRUE(pmap_set(program, 1, 17, 4100));
  RPCExit();
  EXPECT_EQ(word_of(udp_call(2, PMAPPROC_UNSET, v2_mapping(17, 0))), 0u);
  EXPECT_EQ(word_of(tcp_call(4, 2, wire::writer().word(program).word(1).text("").text("").text("").out)), 0u);
  EXPECT_EQ(interop::rpcbind_port(program, 1, "udp"), 4100u);
  // refusals are logged once a minute at most, with their count, however
  // many a host sends
  int s = wire::make_socket(SOCK_DGRAM, remote);
  for (uint32_t i = 0; i < 500; ++i)
    wire::udp_exchange(s, here, 111, wire::call(0x54100000 + i, pmap_program, 2, PMAPPROC_SET, v2_mapping(17, 4100)),
                       0);
  wire::close_socket(s);
  // still answering once it has read them all
  EXPECT_TRUE(udp_call(2, PMAPPROC_NULL, {}, 5000));
  std::string log = pm.log();
  EXPECT_NE(log.find("change from another machine refused: changes are taken from this machine only (1 since the "
                     "last report; last: SET from 10.78.0.2)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused"), log.rfind("refused")) << "one line for them all:\n" << log;
}

TEST_F(Remote, LooksUpOverBothProtocolsAndListsOverTcp) {
  running_portmap pm = start_portmap();
  ASSERT_TRUE(RPCInit(0));
  ASSERT_TRUE(pmap_set(program, 1, 17, 4101));
  ASSERT_TRUE(pmap_set(program, 1, 6, 4102));
  RPCExit();
  EXPECT_EQ(word_of(udp_call(2, PMAPPROC_GETPORT, v2_mapping(17, 0))), 4101u);
  EXPECT_EQ(word_of(tcp_call(2, PMAPPROC_GETPORT, v2_mapping(6, 0))), 4102u);
  // the address of a mapping on every address is the one the caller reached
  auto reply = udp_call(3, 3, wire::writer().word(program).word(1).text("udp").text("").text("").out);
  ASSERT_TRUE(reply && reply->accept_stat == 0);
  // Port 4101 is 16 * 256 + 5, hence the ending 16.5.
  EXPECT_EQ(wire::reader(reply->results).text().value_or("?"), "10.78.0.1.16.5");

  std::string out;
  ASSERT_EQ(interop::run_command("ip netns exec pmremote rpcinfo -p 10.78.0.1", &out), 0) << out;
  EXPECT_NE(out.find(std::to_string(program) + "    1   tcp   4102"), std::string::npos) << out;
  ASSERT_EQ(interop::run_command("ip netns exec pmremote rpcinfo 10.78.0.1", &out), 0) << out;
  EXPECT_NE(out.find("udp       0.0.0.0.16.5"), std::string::npos) << out;
  // With -u rpcinfo makes a NULL call over UDP, whose reply is smaller than the call and so passes
  // the size rule.
  ASSERT_EQ(interop::run_command("ip netns exec pmremote rpcinfo -u 10.78.0.1 100000 4", &out), 0) << out;
}

TEST_F(Remote, UdpAnswersLargerThanTheRequestAreWithheld) {
  {
    // The block ends this portmapper's life before the second one is started with another option,
    // as both serve port 111.
    running_portmap pm = start_portmap();
    // An empty result here means that the full 1500 ms passed without an answer.
    EXPECT_FALSE(udp_call(2, PMAPPROC_DUMP)) << "version 2 DUMP";
    EXPECT_FALSE(udp_call(4, 4)) << "version 4 DUMP";
    EXPECT_FALSE(udp_call(4, 12)) << "GETSTAT";
    EXPECT_FALSE(udp_call(4, 11, wire::writer().word(pmap_program).word(2).text("").text("").text("").out))
        << "GETADDRLIST";
    // A small answer still comes through, so the silence above belongs to those procedures and not
    // to a dead service or link.
    EXPECT_TRUE(udp_call(2, PMAPPROC_NULL));
    auto log = pm.log();
    EXPECT_NE(log.find("withheld from a remote UDP sender"), std::string::npos) << log;
    // First and last match are the same position, so the word occurs once although four answers
    // were held back. The check before it rules out that both are npos.
    EXPECT_EQ(log.find("withheld"), log.rfind("withheld")) << "logged once a minute at most:\n" << log;
    // from this machine it is answered
    int s = wire::make_socket(SOCK_DGRAM);
    EXPECT_TRUE(wire::udp_exchange(s, "127.0.0.1", 111, wire::call(7, pmap_program, 2, PMAPPROC_DUMP), 1500));
    wire::close_socket(s);
  }
  running_portmap pm = start_portmap({"--udp-large-answers"});
  static uint32_t xid = 0x56000000;
  int s = wire::make_socket(SOCK_DGRAM, remote);
  // Sent directly and not through udp_call, which would fail the test for an answer larger than
  // its request.
  auto answer = wire::udp_exchange(s, here, 111, wire::call(++xid, pmap_program, 2, PMAPPROC_DUMP), 1500);
  wire::close_socket(s);
  ASSERT_TRUE(answer) << "--udp-large-answers restores the classic behaviour";
  // 40 bytes is the size of the DUMP request itself: ten header words and no arguments.
  EXPECT_GT(answer->size(), 40u);
}

TEST_F(Remote, IndirectCallsDoNothingUnlessEnabled) {
  running_portmap pm = start_portmap();
  interop::process server = interop::start_peer_server();
  // Program, version 1, procedure 0 and a zero argument length: a NULL call to be forwarded. The
  // peer server is running, so a missing target cannot explain the silence.
  wire::bytes args = wire::writer().word(PEER_PROGRAM).word(1).word(0).word(0).out;
  // The indirect call has a number in each version: CALLIT in version 2, procedure 5 in version 3
  // and procedure 10 in version 4.
  EXPECT_FALSE(udp_call(2, PMAPPROC_CALLIT, args));
  EXPECT_FALSE(udp_call(3, 5, args));
  EXPECT_FALSE(udp_call(4, 10, args));
  EXPECT_TRUE(answers_null(here, 111, remote));
}

// A reply the socket does not take at once leaves as the peer reads, with
// no further call from it: a remote DUMP of a full table over TCP, read
// slowly through a small window, arrives whole.
TEST_F(Remote, ALargeDumpArrivesWholeAsThePeerReads) {
  running_portmap pm = start_portmap({"--max-mappings", "20000"});
  constexpr uint32_t mappings = 4096;
  int s = wire::make_socket(SOCK_DGRAM);
  uint32_t set = 0;
  for (uint32_t i = 0; i < mappings; ++i) {
    wire::bytes args = wire::writer().word(0x20090000 + i).word(1).word(17).word(2000 + i).out;
    auto answer = wire::udp_exchange(s, "127.0.0.1", 111, wire::call(0x59000000 + i, pmap_program, 2, 1, args), 2000);
    auto reply = answer ? wire::parse_reply(*answer) : std::nullopt;
    if (reply && wire::reader(reply->results).word() == 1u) ++set;
  }
  wire::close_socket(s);
  ASSERT_EQ(set, mappings);

  int peer = wire::make_socket(SOCK_STREAM, remote);
  int window = 4096;
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(111);
  ::inet_pton(AF_INET, here, &to.sin_addr);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
  ASSERT_TRUE(wire::tcp_send_record(peer, wire::call(0x59100000, pmap_program, 4, 4)));
  // the service has gone back to waiting, with most of the reply unsent
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto answer = wire::tcp_receive_record(peer, 10000);
  wire::close_socket(peer);
  ASSERT_TRUE(answer) << "the reply arrived cut";
  auto reply = wire::parse_reply(*answer);
  ASSERT_TRUE(reply && reply->accept_stat == 0);
  std::size_t entries = 0;
  wire::reader r(reply->results);
  while (r.word() == 1u && r.word() && r.word() && r.text() && r.text() && r.text()) ++entries;
  EXPECT_EQ(entries, mappings + 8) << "the mappings and the portmapper's own";
}
