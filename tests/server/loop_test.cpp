// svc_run on a thread of its own, stopped and woken through the interrupt
// socket.
#include "server_support.hpp"

#include <chrono>

using namespace server_test;

namespace {

bool wait_status(int32_t status) {
  for (int i = 0; i < 200 && svc_mt_check_status() != status; ++i) tolvar::os::Sleep(10);
  return svc_mt_check_status() == status;
}

int32_t added(udp_peer &peer, int32_t a, int32_t b) {
  peer.send_to(udp_transport()->xp_local_port, call({.proc = proc_add, .args = {uint32_t(a), uint32_t(b)}}));
  std::string bytes;
  reply r;
  if (!peer.receive(&bytes, 2000) || !parse(bytes, &r) || r.rest.size() != 1) return -1;
  return int32_t(r.rest[0]);
}

TEST(Loop, ServesUntilTheStopByteAndWakesOnTheWakeByte) {
  udp_transport();
  EXPECT_EQ(svc_mt_check_status(), 1);
  HANDLE thread = svc_mt_server_run(svc_run);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(svc_mt_check_status(), 0);
  udp_peer peer;
  EXPECT_EQ(added(peer, 20, 22), 42);
  svc_mt_interrupt(1);
  EXPECT_EQ(added(peer, 1, 2), 3);
  EXPECT_EQ(svc_mt_check_status(), 0);
  svc_mt_interrupt(0);
  EXPECT_TRUE(wait_status(1));
  tolvar::os::CloseHandle(thread);
  EXPECT_EQ(svc_mt_set_status(5), 0);
  EXPECT_EQ(svc_mt_check_status(), 5);
  svc_mt_set_status(1);
}

// Each run makes its interrupt socket; a run that ends leaves it open for
// the request threads that may still wake it, and the next run closes it.
TEST(Loop, ARunClosesTheInterruptSocketOfThePreviousRun) {
  namespace os = tolvar::os;
  auto open = [](SOCKET s) {
    sockaddr_in address;
    int length = sizeof address;
    return os::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0;
  };
  SOCKET previous = INVALID_SOCKET;
  udp_peer peer;
  for (int i = 0; i < 3; ++i) {
    HANDLE thread = svc_mt_server_run(svc_run);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(added(peer, i, 1), i + 1);
    SOCKET current = svc_mt_getsocket();
    svc_mt_interrupt(0);
    ASSERT_TRUE(wait_status(1));
    os::CloseHandle(thread);
    // nothing opened a socket since the run made its own
    EXPECT_TRUE(open(current));
    if (previous != INVALID_SOCKET) {
      EXPECT_FALSE(open(previous)) << i;
    }
    previous = current;
  }
}

} // namespace
