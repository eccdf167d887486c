// Connections that never block the loop (RPCControl 30) deliver a reply of
// any size to a peer that reads it, and still end a peer that keeps calling
// without reading what piles up.
#include "server_support.hpp"
#include "runtime/task.hpp"
#include "support/pipes/one_byte_pipe.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace server_test;
namespace os = tolvar::os;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr uint32_t large_prog = 0x20051997;
constexpr uint32_t large_size = 8u << 20;

constexpr auto large_dispatch = filler_dispatch<large_size>;

struct buffered_mode {
  uint32_t saved = tolvar::rpc_current_task->tcp_record_limit;
  buffered_mode() { RPCControl(30, 1); }
  ~buffered_mode() { tolvar::rpc_current_task->tcp_record_limit = saved; }
};

// A turn of a program's own loop: reads of the registered set, writes that
// svc_serve_pending asks for.
void serve_turn(socket_set &wanted) {
  socket_set reads, writable = wanted;
  svc_getfdset(&reads);
  timeval wait = {0, 20000};
  int ready = os::select(0, reinterpret_cast<os::socket_list *>(&reads),
                         wanted.fd_count ? reinterpret_cast<os::socket_list *>(&writable) : nullptr, nullptr, &wait);
  if (ready <= 0) reads.fd_count = writable.fd_count = 0;
  if (!wanted.fd_count) writable.fd_count = 0;
  if (reads.fd_count) svc_getreqset(&reads);
  timeval deadline;
  svc_serve_pending(&writable, &wanted, &deadline);
}

TEST(LargeReplies, AReplyOfAnySizeReachesAPeerThatReads) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "8 MiB a byte at a time outlasts the test's waits under Wine";
  buffered_mode on;
  ASSERT_EQ(svc_register(tcp_transport(), large_prog, 1, large_dispatch, 0), 1);
  tcp_peer reader(tcp_transport()->xp_local_port);
  reader.send_raw(tcp_peer::record(call({.prog = large_prog, .proc = 1})));
  std::atomic<bool> done{false};
  size_t data = 0; // the record's data, without its fragment headers
  bool whole = false;
  std::thread reading([&] {
    std::vector<char> block(65536);
    size_t fragment_left = 0, header_bytes = 0;
    uint32_t header = 0;
    for (auto end = clock_type::now() + std::chrono::seconds(20); !whole && clock_type::now() < end;) {
      int got = os::recv(reader.s, block.data(), int(block.size()), 0);
      if (got <= 0) break;
      for (int i = 0; i < got && !whole;) {
        if (fragment_left == 0 && header_bytes < 4) {
          header = header << 8 | uint8_t(block[size_t(i++)]);
          if (++header_bytes == 4) fragment_left = header & 0x7FFFFFFFu;
          continue;
        }
        size_t n = std::min(fragment_left, size_t(got - i));
        data += n;
        i += int(n);
        fragment_left -= n;
        if (fragment_left == 0) {
          whole = header >> 31;
          header_bytes = 0;
        }
      }
    }
    done = true;
  });
  socket_set wanted{};
  while (!done) serve_turn(wanted);
  reading.join();
  // xid, reply, accepted, verifier, success: 24 bytes, then the opaque
  EXPECT_TRUE(whole);
  EXPECT_EQ(data, 24 + large_size);
  svc_unregister(large_prog, 1);
}

TEST(LargeReplies, APeerThatCallsAndNeverReadsIsEnded) {
  if (one_byte_pipe_installed())
    GTEST_SKIP() << "replies of 8 MiB a byte at a time outlast the test's waits under Wine";
  buffered_mode on;
  ASSERT_EQ(svc_register(tcp_transport(), large_prog, 1, large_dispatch, 0), 1);
  serve(0);
  const int before = xprt_count(XPRT_KIND_TCP_CONN);
  tcp_peer caller(tcp_transport()->xp_local_port);
  std::string calls;
  for (int i = 0; i < 4; ++i) calls += tcp_peer::record(call({.xid = uint32_t(i), .prog = large_prog, .proc = 1}));
  caller.send_raw(calls);
  socket_set wanted{};
  bool opened = false, closed = false;
  for (auto end = clock_type::now() + std::chrono::seconds(10); !closed && clock_type::now() < end;) {
    serve_turn(wanted);
    opened = opened || xprt_count(XPRT_KIND_TCP_CONN) > before;
    closed = opened && xprt_count(XPRT_KIND_TCP_CONN) == before;
  }
  EXPECT_TRUE(closed);
  svc_unregister(large_prog, 1);
}

} // namespace
