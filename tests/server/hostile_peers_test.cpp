// Peers that try to hold the loop: with buffered connections (RPCControl 30)
// a good client is answered at once while they hold on, in both server
// modes, and the peers' connections end. Each case runs in a child process
// of its own: the modes stay on for the life of a process.
#include "server_support.hpp"
#include "runtime/task.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "server/buffered_connection.hpp"
#include "support/pipes/one_byte_pipe.hpp"

using namespace server_test;
using clock_type = std::chrono::steady_clock;
namespace os = tolvar::os;

namespace {

// How long the peers hold on; the soak holds them longer.
constexpr int hold_ms = 3000;

std::string word(uint32_t w) {
  std::string bytes;
  put(bytes, w);
  return bytes;
}

// A hostile peer: sends what it sends until told to stop (bounded by the
// hold time twice over), never reading.
struct hostile {
  const char *name;
  std::function<void(tcp_peer &, const std::atomic<bool> &)> act;
};

void until(const std::atomic<bool> &stop, const std::function<bool()> &step) {
  auto end = clock_type::now() + std::chrono::milliseconds(2 * hold_ms);
  while (!stop && clock_type::now() < end && step()) {
  }
}

bool send_some(tcp_peer &peer, const std::string &bytes) {
  return os::send(peer.s, bytes.data(), int(bytes.size()), 0) > 0;
}

const hostile hostiles[] = {
    {"half record",
     [](tcp_peer &peer, const std::atomic<bool> &stop) {
       std::string whole = tcp_peer::record(call({.proc = proc_add, .args = {1, 2}}));
       send_some(peer, whole.substr(0, whole.size() / 2));
       until(stop, [] { return os::Sleep(20), true; });
     }},
    {"header trickle",
     [](tcp_peer &peer, const std::atomic<bool> &stop) {
       std::string whole = tcp_peer::record(call({}));
       size_t at = 0;
       until(stop, [&] {
         if (at < 12) send_some(peer, whole.substr(at++, 1));
         os::Sleep(500);
         return true;
       });
     }},
    {"1-byte fragments",
     [](tcp_peer &peer, const std::atomic<bool> &stop) {
       std::string many;
       for (int i = 0; i < 1000; ++i) many += word(1) + "x";
       until(stop, [&] { return send_some(peer, many); });
     }},
    {"2 GiB announced",
     [](tcp_peer &peer, const std::atomic<bool> &stop) {
       send_some(peer, word(0x7FFFFFFFu));
       std::string filler(65536, 'f');
       until(stop, [&] { return send_some(peer, filler); });
     }},
    // Calls whose replies are as long as they may be, so that the replies
    // fill the socket buffers soon on a platform where each of the server's
    // sends is slow too (under Wine a send costs a round trip to its server,
    // 100 µs and more). Only full buffers stall the server, and a loaded
    // machine may not fill them within the hold, so this peer goes on after
    // the others stop, until the server ends its connection (a minute at
    // most), never waiting in a send.
    {"never reads its replies",
     [](tcp_peer &peer, const std::atomic<bool> &) {
       std::string cred = unix_body(1, std::string(255, 'm'), 1, 1, std::vector<int32_t>(16, 7));
       std::string calls;
       for (int i = 0; i < 16; ++i)
         calls += tcp_peer::record(call({.xid = uint32_t(i), .proc = proc_whoami, .flavor = AUTH_UNIX, .cred = cred}));
       u_long on = 1;
       if (os::ioctlsocket(peer.s, FIONBIO, &on) != 0) return;
       size_t at = 0;
       for (auto end = clock_type::now() + std::chrono::seconds(60); clock_type::now() < end;) {
         int n = os::send(peer.s, calls.data() + at, int(calls.size() - at), 0);
         if (n > 0) {
           at = (at + size_t(n)) % calls.size();
           continue;
         }
         if (n == 0 || os::WSAGetLastError() != os::WSAEWOULDBLOCK) return; // ended by the server
         os::Sleep(10);
       }
     }},
};

// A good client: a call over UDP and one over TCP every 200 ms while the
// peers hold on; answers the slowest answer in ms (99999 for none).
long good_client(uint16_t udp_port, uint16_t tcp_port) {
  udp_peer udp;
  tcp_peer tcp(tcp_port);
  long slowest = 0;
  uint32_t xid = 1000;
  for (auto end = clock_type::now() + std::chrono::milliseconds(hold_ms); clock_type::now() < end;) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string request = call({.xid = ++xid, .proc = proc_add, .args = {xid, 1}});
      auto start = clock_type::now();
      std::string bytes;
      bool got;
      if (kind == 0) {
        udp.send_to(udp_port, request);
        got = udp.receive(&bytes, 2000);
      } else {
        tcp.send_raw(tcp_peer::record(request));
        got = tcp.receive_record(&bytes, 2000);
      }
      reply r;
      if (!got || !parse(bytes, &r) || r.xid != xid || r.rest != std::vector<uint32_t>{xid + 1}) return 99999;
      long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
      if (ms > slowest) slowest = ms;
    }
    os::Sleep(200);
  }
  return slowest;
}

// The server closed the connection: what it sent before is read and
// dropped, then the end comes within ms. Reads only what has arrived, so a
// connection the server keeps open cannot hold the test.
bool ended_by_server(tcp_peer &peer, int ms) {
  char block[65536];
  for (auto end = clock_type::now() + std::chrono::milliseconds(ms); clock_type::now() < end;) {
    os::socket_list one = {1, {peer.s}};
    timeval wait = {0, 100000};
    if (os::select(0, &one, nullptr, nullptr, &wait) > 0 && os::recv(peer.s, block, sizeof block, 0) <= 0) return true;
  }
  return false;
}

int good_client_is_answered_while_peers_hold_on(bool multithreaded) {
  tolvar::server::stall_limit_ms = 1000;
  CHECK_OR_EXIT(1, RPCControl(30, 1) == 1);
  if (multithreaded) RPCControl(20, 0);
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  CHECK_OR_EXIT(2, udp && tcp);
  HANDLE loop = svc_mt_server_run(svc_run);
  CHECK_OR_EXIT(3, loop != nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<tcp_peer>> peers;
  std::vector<std::thread> threads;
  for (const hostile &h : hostiles) {
    peers.push_back(std::make_unique<tcp_peer>(tcp->xp_local_port));
    tcp_peer *peer = peers.back().get();
    threads.emplace_back([&h, peer, &stop] { h.act(*peer, stop); });
  }
  long slowest = good_client(udp->xp_local_port, tcp->xp_local_port);
  std::fprintf(stderr, "slowest good call: %ld ms\n", slowest);
  CHECK_OR_EXIT(4, slowest < 2000);
  stop = true;
  for (auto &t : threads) t.join();
  // every hostile connection has been ended by the server
  for (size_t i = 0; i < peers.size(); ++i) {
    bool closed = ended_by_server(*peers[i], 5000);
    if (!closed) std::fprintf(stderr, "still open: %s\n", hostiles[i].name);
    CHECK_OR_EXIT(5, closed);
  }
  svc_mt_interrupt(0);
  for (int i = 0; i < 300 && svc_mt_check_status() == 0; ++i) os::Sleep(10);
  os::CloseHandle(loop);
  return 0;
}

struct HostilePeers : testing::TestWithParam<bool> {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(HostilePeers, HoldNobodyAndAreEnded) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "times calls that it makes a byte at a time";
  EXPECT_EXIT(std::exit(good_client_is_answered_while_peers_hold_on(GetParam())), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, HostilePeers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "multithreaded" : "single_threaded";
                         });

TEST(BufferedConnections, TheControlCodeAnswers) {
  struct row {
    int32_t argument;
    int32_t answer;
  } rows[] = {{0, 1}, {1, 1}, {4096, 1}, {1 << 24, 1}, {2, 0}, {4095, 0}, {-1, 0}};
  const uint32_t saved = tolvar::rpc_current_task->tcp_record_limit;
  for (const row &r : rows) EXPECT_EQ(RPCControl(30, r.argument), r.answer) << r.argument;
  tolvar::rpc_current_task->tcp_record_limit = saved;
}

} // namespace
