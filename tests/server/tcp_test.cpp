// The TCP transport: pipelined calls, peers that vanish or stall, and the
// lookups of TCP transports by kind.
#include "server_support.hpp"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/task.hpp"
#include "server/tcp.hpp"
#include "support/pipes/one_byte_pipe.hpp"

using namespace server_test;
using namespace tolvar::server;
using clock_type = std::chrono::steady_clock;

namespace {

int connections() { return xprt_count(XPRT_KIND_TCP_CONN); }

// Serves until the number of connection transports is n (or 2 s pass).
bool serve_until_connections(int n) {
  for (auto end = clock_type::now() + std::chrono::seconds(2); clock_type::now() < end;) {
    if (connections() == n) return true;
    serve(20);
  }
  return connections() == n;
}

struct Tcp : testing::Test {
  int before = 0;
  void SetUp() override {
    tcp_transport();
    udp_transport();
    serve(0); // settle connections of earlier tests
    before = connections();
  }
  void TearDown() override { tcp_read_wait = {10, 0}; }
  // Any other peer is still answered.
  void still_served() {
    udp_peer other;
    other.send_to(udp_transport()->xp_local_port, call({.xid = 99, .proc = proc_add, .args = {1, 1}}));
    std::string bytes;
    reply r;
    ASSERT_TRUE(serve_and_receive(other, &bytes));
    ASSERT_TRUE(parse(bytes, &r));
    EXPECT_EQ(r.rest, std::vector<uint32_t>{2});
  }
};

TEST_F(Tcp, PipelinedCallsAreAnsweredInOrderFromOneReadiness) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "needs both records in one read";
  tcp_peer peer(tcp_transport()->xp_local_port);
  ASSERT_TRUE(serve_until_connections(before + 1));
  peer.send_raw(tcp_peer::record(call({.xid = 1, .proc = proc_add, .args = {1, 2}})) +
                tcp_peer::record(call({.xid = 2, .proc = proc_add, .args = {3, 4}})));
  ASSERT_EQ(serve(2000), 1);
  std::string first, second;
  ASSERT_TRUE(peer.receive_record(&first, 1000));
  ASSERT_TRUE(peer.receive_record(&second, 1000));
  reply a, b;
  ASSERT_TRUE(parse(first, &a));
  ASSERT_TRUE(parse(second, &b));
  EXPECT_EQ(a.xid, 1u);
  EXPECT_EQ(a.rest, std::vector<uint32_t>{3});
  EXPECT_EQ(b.xid, 2u);
  EXPECT_EQ(b.rest, std::vector<uint32_t>{7});
}

// Connections with blocking reads (RPCControl 30, 0) for the scope, the
// setting put back after.
struct blocking_reads {
  uint32_t saved = tolvar::rpc_current_task->tcp_record_limit;
  blocking_reads() { RPCControl(30, 0); }
  ~blocking_reads() { tolvar::rpc_current_task->tcp_record_limit = saved; }
};

// A connection whose call has arrived is read at once: the loop's own wait
// is the only one, where each read used to wait first
// (blocking reads; buffered connections never wait in a read).
TEST_F(Tcp, ACallThatHasArrivedIsReadWithoutAnotherWait) {
  blocking_reads blocking;
  tcp_peer peer(tcp_transport()->xp_local_port);
  ASSERT_TRUE(serve_until_connections(before + 1));
  peer.send_raw(tcp_peer::record(call({.xid = 5, .proc = proc_add, .args = {20, 22}})));
  {
    fail_nth<&tolvar::os::call_table::select> waits(0); // counts only
    ASSERT_EQ(serve(2000), 1);
    EXPECT_EQ(waits.calls(), 1);
  }
  std::string bytes;
  ASSERT_TRUE(peer.receive_record(&bytes, 1000));
  reply r;
  ASSERT_TRUE(parse(bytes, &r));
  EXPECT_EQ(r.rest, std::vector<uint32_t>{42});
}

TEST_F(Tcp, PeerThatClosesAtOnceLeavesNothingBehind) {
  {
    tcp_peer peer(tcp_transport()->xp_local_port);
    ASSERT_TRUE(serve_until_connections(before + 1));
  }
  EXPECT_TRUE(serve_until_connections(before));
  still_served();
}

TEST_F(Tcp, RecordThatDoesNotDecodeIsDroppedAndTheConnectionServesOn) {
  tcp_peer peer(tcp_transport()->xp_local_port);
  peer.send_raw(tcp_peer::record(std::string(12, 'x')));
  std::string bytes;
  EXPECT_FALSE(serve_and_receive(peer, &bytes, 300));
  peer.send_raw(tcp_peer::record(call({.xid = 3})));
  ASSERT_TRUE(serve_and_receive(peer, &bytes));
  reply r;
  ASSERT_TRUE(parse(bytes, &r));
  EXPECT_EQ(r.xid, 3u);
}

TEST_F(Tcp, SilentHalfRecordKillsTheConnectionAfterFourWaits) {
  blocking_reads blocking;
  tcp_read_wait = {0, 100000};
  tcp_peer peer(tcp_transport()->xp_local_port);
  ASSERT_TRUE(serve_until_connections(before + 1));
  std::string half = tcp_peer::record(call({.proc = proc_add, .args = {1, 2}}));
  peer.send_raw(half.substr(0, half.size() / 2));
  auto start = clock_type::now();
  ASSERT_EQ(serve(1000), 1);
  auto held = clock_type::now() - start;
  EXPECT_GE(held, std::chrono::milliseconds(390));
  EXPECT_LT(held, std::chrono::milliseconds(2000));
  EXPECT_EQ(connections(), before);
  EXPECT_TRUE(peer.closed_by_server(1000));
  still_served();
}

// Empty fragments that are not the last carry nothing; a peer that sends
// them without end would hold the loop with no data at all. A few are
// followed, more kill the connection.
TEST_F(Tcp, ARecordOfEndlessEmptyFragmentsKillsTheConnection) {
  for (int empties : {16, 17, 100000}) {
    tcp_peer peer(tcp_transport()->xp_local_port);
    ASSERT_TRUE(serve_until_connections(before + 1));
    std::string bytes;
    for (int i = 0; i < empties; ++i) put(bytes, 0);
    peer.send_raw(bytes + tcp_peer::record(call({.xid = 5})));
    if (empties <= 16) {
      ASSERT_TRUE(serve_and_receive(peer, &bytes)) << empties;
      reply r;
      ASSERT_TRUE(parse(bytes, &r));
      EXPECT_EQ(r.xid, 5u);
    } else {
      EXPECT_FALSE(serve_and_receive(peer, &bytes, 500)) << empties;
      EXPECT_TRUE(peer.closed_by_server(1000)) << empties;
    }
    peer.close();
    ASSERT_TRUE(serve_until_connections(before));
  }
  still_served();
}

// Connections that are pending together are all accepted in one turn of
// the loop, not one a turn.
TEST_F(Tcp, PendingConnectionsAreAcceptedInOneTurn) {
  std::vector<std::unique_ptr<tcp_peer>> peers;
  for (int i = 0; i < 10; ++i) peers.push_back(std::make_unique<tcp_peer>(tcp_transport()->xp_local_port));
  ASSERT_EQ(serve(1000), 1);
  EXPECT_EQ(connections(), before + 10);
  peers.clear();
  EXPECT_TRUE(serve_until_connections(before));
}

// Out of descriptors, the listener cannot take a pending connection: the
// connection is taken with the reserve descriptor and closed, so the
// listener does not stay readable and the loop does not spin on it.
TEST_F(Tcp, ConnectionBeyondTheDescriptorLimitIsClosedNotLeftPending) {
  tcp_peer peer(tcp_transport()->xp_local_port);
  int accepts = 0;
  {
    fail_nth<&tolvar::os::call_table::accept> out_of_descriptors(1, tolvar::os::WSAEMFILE);
    serve(500);
    accepts = out_of_descriptors.calls();
  }
  EXPECT_GE(accepts, 1) << "the refused accept was made";
  EXPECT_TRUE(peer.closed_by_server(1000));
  EXPECT_EQ(connections(), before);
  still_served();
}

// Replies longer than the record buffer leave in several sends, so an
// accepted connection must not hold them back for the peer's delayed
// acknowledgement.
struct option_set {
  SOCKET socket;
  int level, name, value;
};
std::vector<option_set> options_set;
std::vector<SOCKET> accepted_sockets;
int recording_setsockopt(SOCKET s, int level, int name, const char *value, int length) {
  int v = 0;
  if (length == sizeof v) std::memcpy(&v, value, sizeof v);
  options_set.push_back({s, level, name, v});
  return tolvar::os::default_calls().setsockopt(s, level, name, value, length);
}
SOCKET recording_accept(SOCKET s, sockaddr *address, int *length) {
  SOCKET accepted = tolvar::os::default_calls().accept(s, address, length);
  if (accepted != INVALID_SOCKET) accepted_sockets.push_back(accepted);
  return accepted;
}

constexpr int tcp_no_delay = 1;

// Winsock may fill in a single byte of the option's value.
int no_delay_of(SOCKET s) {
  int value = 0;
  int length = sizeof value;
  if (tolvar::os::getsockopt(s, IPPROTO_TCP, tcp_no_delay, reinterpret_cast<char *>(&value), &length) != 0) return -1;
  return value != 0;
}

TEST_F(Tcp, AcceptedConnectionSendsWithoutDelay) {
  options_set.clear();
  accepted_sockets.clear();
  bool served;
  {
    swapped setsockopt(tolvar::os::calls.setsockopt, recording_setsockopt);
    swapped accept(tolvar::os::calls.accept, recording_accept);
    tcp_peer peer(tcp_transport()->xp_local_port);
    served = serve_until_connections(before + 1);
  }
  ASSERT_TRUE(served);
  ASSERT_EQ(accepted_sockets.size(), 1u);
  SOCKET s = accepted_sockets[0];
  bool no_delay_set = false;
  for (const option_set &o : options_set)
    no_delay_set |= o.socket == s && o.level == IPPROTO_TCP && o.name == tcp_no_delay && o.value != 0;
  EXPECT_TRUE(no_delay_set);
  EXPECT_EQ(no_delay_of(s), 1);
}

// How long one silent peer holds the single-threaded loop with the
// transport's real time-outs (40 seconds). Run by hand:
// test_server --gtest_also_run_disabled_tests --gtest_filter='*Measure*'
TEST_F(Tcp, DISABLED_MeasureHowLongASilentHalfRecordHoldsTheLoop) {
  tcp_peer peer(tcp_transport()->xp_local_port);
  ASSERT_TRUE(serve_until_connections(before + 1));
  std::string half = tcp_peer::record(call({}));
  peer.send_raw(half.substr(0, 10));
  auto start = clock_type::now();
  serve(1000);
  double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  RecordProperty("held_seconds", std::to_string(seconds));
  std::printf("a silent half-record held the loop for %.2f s\n", seconds);
  EXPECT_GE(seconds, 39.5);
}

TEST_F(Tcp, TransportsByKind) {
  tcp_peer one(tcp_transport()->xp_local_port), two(tcp_transport()->xp_local_port);
  ASSERT_TRUE(serve_until_connections(before + 2));
  EXPECT_EQ(xprt_count(XPRT_KIND_TCP_LISTEN), 1);
  EXPECT_EQ(xprt_count(7), 0);
  EXPECT_EQ(xprt_get(XPRT_KIND_TCP_LISTEN, 0), tcp_transport());
  xprt_handle *last = xprt_get(XPRT_KIND_TCP_CONN, before + 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->xp_local_port, 0);
  EXPECT_EQ(last->xp_peer_len, 16);
  EXPECT_EQ(xprt_get(XPRT_KIND_TCP_CONN, before + 2), nullptr);
  EXPECT_EQ(xprt_get(7, 0), nullptr);
  EXPECT_NE(xprt_get_xdrs(last), nullptr);
  EXPECT_EQ(xprt_get_xdrs(nullptr), nullptr);
  // a listener's private record holds no stream to point into
  EXPECT_EQ(xprt_get_xdrs(tcp_transport()), nullptr);
  // a listening transport refuses the operations of a call
  int32_t value = 0;
  EXPECT_EQ(svc_getargs(tcp_transport(), (xdr_proc)xdr_long, &value), 0);
  EXPECT_EQ(svc_sendreply(tcp_transport(), (xdr_proc)xdr_long, &value), 0);
  EXPECT_EQ(svc_stat(tcp_transport()), XPRT_IDLE);
}

TEST_F(Tcp, ConnectionOnAConnectedSocket) {
  namespace os = tolvar::os;
  SOCKET listener = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = os::htonl(0x7F000001);
  int length = sizeof address;
  ASSERT_EQ(os::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(os::listen(listener, 1), 0);
  ASSERT_EQ(os::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  tcp_peer peer(os::ntohs(address.sin_port));
  SOCKET accepted = os::accept(listener, nullptr, nullptr);
  os::closesocket(listener);
  xprt_handle *fd = svcfd_create(accepted, 0, 0);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(no_delay_of(accepted), 0); // a caller's socket keeps its settings
  EXPECT_EQ(fd->xp_peer_len, 0);
  EXPECT_EQ(fd->xp_peer_addr.sin_family, AF_INET);
  EXPECT_NE(fd->xp_peer_addr.sin_port, 0);
  peer.send_raw(tcp_peer::record(call({.xid = 8})));
  std::string bytes;
  ASSERT_TRUE(serve_and_receive(peer, &bytes));
  reply r;
  ASSERT_TRUE(parse(bytes, &r));
  EXPECT_EQ(r.xid, 8u);
  svc_destroy(fd);
  EXPECT_TRUE(peer.closed_by_server(1000));
}

} // namespace
