// Garbage and half records aimed at the portmapper: it answers nothing it
// cannot read, loses nothing it holds, and keeps answering others.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <random>
#include <thread>

#include "portmap/harness.hpp"
#include "portmap/wire.hpp"
#include "tolvar/rpc.h"

using namespace portmap_test;

namespace {

// GETPORT over UDP for the portmapper's own version 2 on UDP: 111.
bool answers_getport() {
  int s = wire::make_socket(SOCK_DGRAM);
  static uint32_t xid = 0x57000000;
  wire::bytes args = wire::writer().word(pmap_program).word(2).word(17).word(0).out;
  auto answer = wire::udp_exchange(s, "127.0.0.1", 111, wire::call(++xid, pmap_program, 2, 3, args), 1000);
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

// A TCP peer that sends half a call and goes silent must not stop the
// service answering others. That needs the library's TCP server to assemble
// records without blocking (tolvar-portmap's start line says whether it
// does); reading them while blocking, it holds every caller for as long as
// the stalled read waits (more than 20 seconds).
TEST(PortmapperRobustness, AHalfRecordDoesNotStallOthers) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  if (pm.log().find("assembled without blocking") == std::string::npos)
    GTEST_SKIP() << "the library reads TCP records while blocking: a half record holds the service";
  int stalled = wire::tcp_connect("127.0.0.1", 111);
  ASSERT_GE(stalled, 0);
  wire::bytes call = wire::call(9, pmap_program, 2, 0);
  wire::bytes half = wire::writer().word(0x80000000u | uint32_t(call.size())).out;
  half.insert(half.end(), call.begin(), call.begin() + 12);
  ASSERT_TRUE(wire::tcp_send(stalled, half));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) answered = answers_getport();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(answered) << "the service never answered again";
  EXPECT_LT(waited.count(), 2000) << "a half record held the service";
  // other TCP callers too, and the stalled peer can still finish its call
  EXPECT_TRUE(wire::tcp_exchange("127.0.0.1", 111, wire::call(10, pmap_program, 2, 0), 3000));
  wire::close_socket(stalled);
}
