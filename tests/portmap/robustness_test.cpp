// Garbage and half records aimed at the portmapper: it answers nothing it
// cannot read, loses nothing it holds, and keeps answering others.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "portmap/harness.hpp"
#include "portmap/wire.hpp"
#include "tolvar/rpc.h"

using namespace portmap_test;

namespace {

// GETPORT over UDP for the portmapper's own version 2 on UDP: 111.
// How long a caller waits for an answer: far beyond what a loaded machine
// takes, and still short of the service's idle time-out (30 s), so a service
// that waited on a stalling peer would not answer within it.
constexpr int answer_wait_ms = 10000;

bool answers_getport() {
  int s = wire::make_socket(SOCK_DGRAM);
  static uint32_t xid = 0x57000000;
  wire::bytes args = wire::writer().word(pmap_program).word(2).word(17).word(0).out;
  // sent again every half second, as a client would: a datagram may be
  // dropped while the service's queue is still full of the garbage before
  const wire::bytes message = wire::call(++xid, pmap_program, 2, 3, args);
  std::optional<wire::bytes> answer;
  for (int i = 0; i < answer_wait_ms / 500 && !answer; ++i)
    answer = wire::udp_exchange(s, "127.0.0.1", 111, message, 500);
  wire::close_socket(s);
  auto reply = answer ? wire::parse_reply(*answer) : std::nullopt;
  return reply && reply->accept_stat == 0 && wire::reader(reply->results).word() == 111u;
}

} // namespace

TEST(PortmapperRobustness, GarbageIsDroppedAndTheTableKept) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  ASSERT_TRUE(RPCInit(0));
  ASSERT_TRUE(pmap_set(0x2007A001, 1, 17, 4200));
  RPCExit();
  std::mt19937 random(18);
  int s = wire::make_socket(SOCK_DGRAM);
  for (int round = 0; round < 200; ++round) {
    wire::bytes datagram(random() % 600);
    for (uint8_t &b : datagram) b = uint8_t(random());
    // every fourth a call header with garbage behind it
    if (round % 4 == 0 && datagram.size() >= 24) {
      wire::bytes header = wire::call(uint32_t(random()), pmap_program, 2 + random() % 3, random() % 14);
      std::copy(header.begin(), header.begin() + 24, datagram.begin());
    }
    wire::udp_exchange(s, "127.0.0.1", 111, datagram, 0);
  }
  wire::close_socket(s);
  struct stream_case {
    const char *what;
    wire::bytes data;
  } streams[] = {
      {"a record of random bytes",
       [&] {
         wire::bytes b(200);
         for (uint8_t &x : b) x = uint8_t(random());
         wire::writer w;
         return w.word(0x80000000u | 200).raw(b).out;
       }()},
      {"a record that claims 2 GiB", wire::writer().word(0xFFFFFFFFu).word(1).out},
      {"a call of 70000 bytes, beyond the record bound",
       [] {
         wire::bytes call = wire::call(2, pmap_program, 2, 0);
         call.resize(70000);
         return wire::writer().word(0x80000000u | uint32_t(call.size())).raw(call).out;
       }()},
      {"fragments without end", wire::writer().word(8).word(1).word(2).word(8).word(3).word(4).out},
      {"a call with a credential longer than its record",
       wire::writer().word(0x80000000u | 36).raw(wire::call(1, pmap_program, 2, 0, {}, 400)).out},
  };
  for (const stream_case &c : streams) {
    int t = wire::tcp_connect("127.0.0.1", 111);
    ASSERT_GE(t, 0);
    wire::tcp_send(t, c.data);
    ::shutdown(t, SHUT_WR);
    auto answer = wire::tcp_receive_record(t, 3000);
    if (answer) {
      auto reply = wire::parse_reply(*answer);
      EXPECT_TRUE(!reply || reply->accept_stat != 0 || reply->reply_stat != 0) << c.what << " was served";
    }
    wire::close_socket(t);
    EXPECT_TRUE(answers_getport()) << "after " << c.what;
  }
  EXPECT_TRUE(pm.process.running());
  EXPECT_EQ(interop::rpcbind_port(0x2007A001, 1, "udp"), 4200u) << "the table lost a mapping";
}

// Peers that hold a TCP connection in a state the service must not wait on:
// half a call then silence, a call trickled a byte at a time, calls sent
// while their replies are never read. The portmapper assembles records
// without blocking (its start line says so), so each holds only itself:
// every caller in between is answered at once over UDP and over TCP, and
// the peer that finally completes its call is answered too.
TEST(PortmapperRobustness, AStallingPeerHoldsOnlyItself) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  ASSERT_NE(pm.log().find("TCP records assembled without blocking"), std::string::npos) << pm.log();
  static uint32_t xid = 0x58000000;
  auto others_answered = [](const char *what) {
    EXPECT_TRUE(answers_getport()) << "UDP caller not answered while " << what;
    auto answer = wire::tcp_exchange("127.0.0.1", 111, wire::call(++xid, pmap_program, 2, 0), answer_wait_ms);
    EXPECT_TRUE(answer && wire::parse_reply(*answer)) << "TCP caller not answered while " << what;
  };
  auto answered_on = [](int connection, uint32_t call_xid) {
    auto answer = wire::tcp_receive_record(connection, answer_wait_ms);
    auto reply = answer ? wire::parse_reply(*answer) : std::nullopt;
    return reply && reply->xid == call_xid && reply->accept_stat == 0;
  };
  auto as_record = [](const wire::bytes &message) {
    return wire::writer().word(0x80000000u | uint32_t(message.size())).raw(message).out;
  };
  const uint32_t call_xid = ++xid;
  const wire::bytes record = as_record(wire::call(call_xid, pmap_program, 2, 0));

  {
    SCOPED_TRACE("half a call, then silence");
    int peer = wire::tcp_connect("127.0.0.1", 111);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wire::tcp_send(peer, wire::bytes(record.begin(), record.begin() + 16)));
    others_answered("a peer holds half a call");
    others_answered("a peer holds half a call");
    ASSERT_TRUE(wire::tcp_send(peer, wire::bytes(record.begin() + 16, record.end())));
    EXPECT_TRUE(answered_on(peer, call_xid)) << "the completed call";
    wire::close_socket(peer);
  }
  {
    SCOPED_TRACE("a call trickled a byte at a time");
    int peer = wire::tcp_connect("127.0.0.1", 111);
    ASSERT_GE(peer, 0);
    for (std::size_t i = 0; i + 1 < record.size(); ++i) {
      ASSERT_TRUE(wire::tcp_send(peer, wire::bytes{record[i]}));
      if (i % 4 == 0) others_answered("a peer trickles a call");
    }
    ASSERT_TRUE(wire::tcp_send(peer, wire::bytes{record.back()}));
    EXPECT_TRUE(answered_on(peer, call_xid)) << "the trickled call";
    wire::close_socket(peer);
  }
  {
    SCOPED_TRACE("calls whose replies are never read");
    // A small receive window, and DUMP calls (replies ten times their size)
    // sent without waiting for a second (longer, while fewer than 64 KiB
    // have left on a loaded machine): the replies fill the window and then
    // the service's side, wherever the service keeps them.
    int peer = wire::make_socket(SOCK_STREAM);
    int window = 4096;
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(111);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    wire::bytes dump = as_record(wire::call(++xid, pmap_program, 2, 4));
    wire::bytes calls;
    for (int i = 0; i < 256; ++i) calls.insert(calls.end(), dump.begin(), dump.end());
    std::size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    auto sending = [&] {
      auto spent = std::chrono::steady_clock::now() - start;
      return spent < std::chrono::seconds(1) || (sent <= (std::size_t(64) << 10) && spent < std::chrono::seconds(30));
    };
    while (sent < (16u << 20) && sending()) {
      ssize_t n = ::send(peer, calls.data(), calls.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        sent += std::size_t(n);
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        break; // the service closed it
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(sent, std::size_t(64) << 10) << "the calls did not leave";
    others_answered("a peer reads none of its replies");
    wire::close_socket(peer);
  }
  others_answered("the peers are gone");
  EXPECT_TRUE(pm.process.running());
}

// Connections that send nothing are ended after the idle time-out, and a
// crowd of them larger than the library's socket table cannot keep good
// callers out: the longest idle go first when the table nears full, and
// every descriptor comes back.
TEST(PortmapperRobustness, IdleConnectionsEndAndACrowdShutsNobodyOut) {
  INTEROP_REQUIRED();
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  constexpr rlim_t needed = 4096;
  if (files.rlim_cur < needed && files.rlim_max >= needed) {
    files.rlim_cur = needed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  ASSERT_GE(files.rlim_cur, needed) << "the test needs room for the crowd";
  running_portmap pm = start_portmap({"--idle-timeout", "2"});
  auto ended = [](int connection, int timeout_ms) {
    pollfd p{connection, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, timeout_ms) == 1 && ::recv(connection, &byte, 1, MSG_DONTWAIT) == 0;
  };
  {
    int idle = wire::tcp_connect("127.0.0.1", 111);
    ASSERT_GE(idle, 0);
    EXPECT_TRUE(ended(idle, 10000)) << "an idle connection stayed open";
    wire::close_socket(idle);
  }
  std::vector<int> crowd;
  for (int i = 0; i < 1100; ++i) {
    int c = wire::tcp_connect("127.0.0.1", 111);
    if (c >= 0) crowd.push_back(c);
  }
  EXPECT_GT(crowd.size(), 1024u);
  static uint32_t xid = 0x5A000000;
  auto answer = wire::tcp_exchange("127.0.0.1", 111, wire::call(++xid, pmap_program, 2, 0), answer_wait_ms);
  EXPECT_TRUE(answer && wire::parse_reply(*answer)) << "a good caller was shut out by the crowd";
  EXPECT_TRUE(answers_getport());
  for (int c : crowd) wire::close_socket(c);
  // once the crowd has gone, the portmapper holds its own few descriptors
  auto descriptors = [&] {
    std::string out;
    interop::run_command("ls /proc/" + std::to_string(pm.process.pid()) + "/fd | wc -l", &out);
    return std::atoi(out.c_str());
  };
  int held = descriptors();
  for (int i = 0; i < 50 && held > 32; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held = descriptors();
  }
  EXPECT_LE(held, 32) << "descriptors kept after the crowd left";
  EXPECT_TRUE(pm.process.running());
}
