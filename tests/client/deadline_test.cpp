// Time-outs that hold against hostile servers: a UDP call ends at its total
// time-out whatever datagrams arrive meanwhile, and a TCP call given a whole-
// call deadline ends there however its reply trickles in. The bounds are generous so
// that a loaded machine does not make them fail; they are far below what
// the faults they guard against cost.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "client_test.hpp"
#include "fake_peer.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;

namespace {

constexpr uint32_t program = 0x20000099u;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Sends a datagram to `to` every `every` until stopped: from a socket of its
// own on the loopback address, so that it passes for the server's address.
class stray_sender {
public:
  stray_sender(sockaddr_in to, std::chrono::milliseconds every, bytes datagram)
      : thread_([this, to, every, datagram] {
          const auto &sys = tolvar::os::default_calls();
          SOCKET s = sys.socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
          const auto end = clock_type::now() + std::chrono::seconds(30);
          while (!stop_ && clock_type::now() < end) {
            sys.sendto(s, reinterpret_cast<const char *>(datagram.data()), static_cast<int>(datagram.size()), 0,
                       reinterpret_cast<const sockaddr *>(&to), sizeof to);
            std::this_thread::sleep_for(every);
          }
          sys.closesocket(s);
        }) {}
  ~stray_sender() {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Deadline : public library {};

TEST_F(Deadline, UdpCallEndsAtItsTotalTimeOutWhateverArrives) {
  const struct {
    const char *name;
    int every_ms;
    bool wrong_id; // a reply to no call of ours, or a datagram too short to be one
  } rows[] = {
      {"a wrong id every 0.3 s", 300, true},
      {"a trickle every 0.9 s", 900, true},
      {"short datagrams every 0.1 s", 100, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fake::udp_server silent([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
    sockaddr_in address = silent.address();
    SOCKET sock = INVALID_SOCKET;
    rpc_client *client = clntudp_create(&address, program, 1, ms(1000), &sock);
    ASSERT_NE(client, nullptr);
    sockaddr_in me = fake::loopback_address(fake::port_of(sock));
    bytes stray = row.wrong_id ? words{}.u32(0xdeadbeef).u32(1).u32(0).u32(0).u32(0).u32(0).data : bytes{1, 2};
    stray_sender strays(me, std::chrono::milliseconds(row.every_ms), stray);
    const auto start = clock_type::now();
    int32_t in = 1, out = 0;
    EXPECT_EQ(clnt_call(client, 1, filter(xdr_int), &in, filter(xdr_int), &out, ms(3000)), RPC_STAT_TIMED_OUT);
    const double took = seconds_since(start);
    EXPECT_LT(took, 3.5);
    EXPECT_GT(took, 2.5);
    // sent at 0, 1 and 2 seconds: the strays move no retransmission
    EXPECT_EQ(silent.received().size(), 3u);
    clnt_destroy(client);
  }
}

TEST_F(Deadline, UdpCallShorterThanItsIntervalEndsAtItsTimeOut) {
  fake::udp_server silent([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  sockaddr_in address = silent.address();
  SOCKET sock = INVALID_SOCKET;
  rpc_client *client = clntudp_create(&address, program, 1, ms(5000), &sock);
  ASSERT_NE(client, nullptr);
  const auto start = clock_type::now();
  EXPECT_EQ(clnt_call(client, 0, filter(xdr_void), nullptr, filter(xdr_void), nullptr, ms(1000)), RPC_STAT_TIMED_OUT);
  const double took = seconds_since(start);
  EXPECT_LT(took, 1.5);
  EXPECT_GT(took, 0.8);
  EXPECT_EQ(silent.received().size(), 1u);
  clnt_destroy(client);
}

// A TCP peer that answers each call slowly: the reply's bytes one at a
// time, or records of other calls before it, every `every`. Stops when the
// client has gone or the test is over.
fake::tcp_server::answer slow_answer(const bytes &call, std::chrono::milliseconds every, bool strays,
                                     std::shared_ptr<std::atomic<bool>> over) {
  fake::tcp_server::answer a;
  bytes reply = fake::word_reply(call, 7);
  bytes framed = words{}.u32(0x80000000u | static_cast<uint32_t>(reply.size())).append(reply).data;
  bytes stray = fake::word_reply(words{}.u32(fake::word_at(call, 0) ^ 0xffu).data, 7);
  bytes framed_stray = words{}.u32(0x80000000u | static_cast<uint32_t>(stray.size())).append(stray).data;
  auto sent = std::make_shared<size_t>(0);
  a.more = [=]() -> bytes {
    if (*over || *sent >= 60) return {};
    std::this_thread::sleep_for(every);
    if (strays) return ++*sent, framed_stray;
    if (*sent >= framed.size()) return {};
    return bytes{framed[(*sent)++]};
  };
  return a;
}

TEST_F(Deadline, TcpWholeCallDeadlineHoldsAgainstTricklesAndOtherReplies) {
  const struct {
    const char *name;
    int every_ms;
    bool strays;
    long wait_ms, deadline_ms; // deadline 0: none
    rpc_status status;
    double at_most;
  } rows[] = {
      // the default stays per wait: a reply that trickles in still arrives
      {"per-wait default", 40, false, 1000, 0, RPC_STAT_SUCCESS, 5.0},
      {"trickle against a deadline", 40, false, 1000, 700, RPC_STAT_TIMED_OUT, 1.2},
      {"a byte every 0.9 s", 900, false, 3000, 3000, RPC_STAT_TIMED_OUT, 3.5},
      {"other replies every 0.3 s", 300, true, 3000, 3000, RPC_STAT_TIMED_OUT, 3.5},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    auto over = std::make_shared<std::atomic<bool>>(false);
    fake::tcp_server peer([&](const bytes &call) {
      return slow_answer(call, std::chrono::milliseconds(row.every_ms), row.strays, over);
    });
    sockaddr_in address = peer.address();
    SOCKET sock = INVALID_SOCKET;
    rpc_client *client = clnttcp_create(&address, program, 1, &sock, 0, 0);
    ASSERT_NE(client, nullptr);
    timeval deadline = ms(row.deadline_ms), read_back{};
    EXPECT_EQ(clnt_control(client, CLNT_SET_CALL_DEADLINE, &deadline), 1);
    EXPECT_EQ(clnt_control(client, CLNT_GET_CALL_DEADLINE, &read_back), 1);
    EXPECT_EQ(read_back.tv_sec, deadline.tv_sec);
    const auto start = clock_type::now();
    int32_t in = 1, out = 0;
    EXPECT_EQ(clnt_call(client, 1, filter(xdr_int), &in, filter(xdr_int), &out, ms(row.wait_ms)), row.status);
    EXPECT_LT(seconds_since(start), row.at_most);
    *over = true;
    clnt_destroy(client);
  }
  // UDP handles take no such request
  fake::udp_server silent([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  sockaddr_in address = silent.address();
  SOCKET sock = INVALID_SOCKET;
  rpc_client *udp = clntudp_create(&address, program, 1, ms(100), &sock);
  timeval t = ms(100);
  EXPECT_EQ(clnt_control(udp, CLNT_SET_CALL_DEADLINE, &t), 0);
  clnt_destroy(udp);
}

} // namespace
