// A program's own loop around svc_getreqset that calls svc_serve_pending
// after every wait: a reply larger than the socket takes leaves as the peer
// reads, with no further call from it, and a connection that stalls is
// ended at its deadline. In a child process: buffered connections stay on
// for the life of a process.
#include "server_support.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "server/buffered_connection.hpp"
#include "support/pipes/one_byte_pipe.hpp"

using namespace server_test;
namespace os = tolvar::os;

namespace {

constexpr uint32_t large_prog = 0x20051998;
// far more than a socket holds for a peer that does not read, within the
// bound on a connection's unsent replies
constexpr uint32_t large_size = 768u << 10;

constexpr auto large_dispatch = filler_dispatch<large_size>;

// The loop a program of its own would write: wait on the registered set
// for reading and on what svc_serve_pending asked for writing, never past
// the nearest deadline.
void own_loop(const std::atomic<bool> &stop) {
  socket_set reads, wanted, writable;
  timeval deadline;
  bool has_deadline = svc_serve_pending(nullptr, &wanted, &deadline) == 1;
  while (!stop) {
    svc_getfdset(&reads);
    writable = wanted;
    timeval wait = {0, 50000};
    if (has_deadline && (deadline.tv_sec == 0 && deadline.tv_usec < wait.tv_usec)) wait = deadline;
    int ready = os::select(0, reinterpret_cast<os::socket_list *>(&reads),
                           wanted.fd_count ? reinterpret_cast<os::socket_list *>(&writable) : nullptr, nullptr, &wait);
    if (ready <= 0) reads.fd_count = writable.fd_count = 0;
    if (!wanted.fd_count) writable.fd_count = 0;
    if (reads.fd_count) svc_getreqset(&reads);
    has_deadline = svc_serve_pending(&writable, &wanted, &deadline) == 1;
  }
}

int own_loop_sends_and_ends() {
  tolvar::server::stall_limit_ms = 1000;
  CHECK_OR_EXIT(1, RPCControl(30, 1) == 1);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  CHECK_OR_EXIT(2, tcp && svc_register(tcp, large_prog, 1, large_dispatch, 0));
  std::atomic<bool> stop{false};
  std::thread loop([&stop] { own_loop(stop); });

  // a small window, set before connecting, so that the kernel holds little
  // of the reply
  tcp_peer reader(tcp->xp_local_port);
  os::closesocket(reader.s);
  reader.s = os::socket(AF_INET, SOCK_STREAM, 0);
  int window = 4096;
  os::setsockopt(reader.s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&window), sizeof window);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = os::htons(tcp->xp_local_port);
  to.sin_addr.s_addr = os::htonl(0x7F000001);
  CHECK_OR_EXIT(6, os::connect(reader.s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0);
  reader.send_raw(tcp_peer::record(call({.prog = large_prog, .proc = 1})));
  os::Sleep(300); // the loop has gone back to waiting with most of the reply unsent
  std::string bytes;
  CHECK_OR_EXIT(3, reader.receive_record(&bytes, 5000));
  CHECK_OR_EXIT(4, bytes.size() == 24 + large_size);

  tcp_peer stalled(tcp->xp_local_port);
  std::string whole = tcp_peer::record(call({.prog = large_prog}));
  stalled.send_raw(whole.substr(0, whole.size() / 2));
  CHECK_OR_EXIT(5, stalled.closed_by_server(5000));

  stop = true;
  loop.join();
  svc_destroy(tcp);
  return 0;
}

struct OwnLoop : testing::Test {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OwnLoop, ServePendingSendsWhatWaitsAndEndsTheStalled) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "768 KiB a byte at a time outlasts its bounds under Wine";
  EXPECT_EXIT(std::exit(own_loop_sends_and_ends()), testing::ExitedWithCode(0), "");
}

} // namespace
