// Socket sets and the transport table.
#include "server_support.hpp"

#include <memory>

using namespace server_test;

namespace {

TEST(SocketSet, AddRemoveAndLookUpKeepTheOrder) {
  socket_set set{};
  for (SOCKET s : {3u, 5u, 7u}) svc_fd_set(s, &set);
  svc_fd_clr(5, &set);
  svc_fd_clr(9, &set);
  EXPECT_EQ(svc_fd_count(&set), 2);
  EXPECT_EQ(svc_fd_getsocket(&set, 0), 3u);
  EXPECT_EQ(svc_fd_getsocket(&set, 1), 7u);
  EXPECT_EQ(svc_fd_getsocket(&set, 2), INVALID_SOCKET);
  EXPECT_EQ(svc_fd_getsocket(&set, -1), INVALID_SOCKET);
  EXPECT_EQ(svc_fd_isset(7, &set), 1);
  EXPECT_EQ(svc_fd_isset(5, &set), 0);
  svc_fd_zero(&set);
  EXPECT_EQ(svc_fd_count(&set), 0);
}

TEST(SocketSet, FullSetKeepsItsCount) {
  std::vector<SOCKET> room(4097);
  auto *set = reinterpret_cast<socket_set *>(room.data());
  set->fd_count = 0;
  ASSERT_EQ(RPCControl(25, 0), 4096);
  for (SOCKET s = 0; s < 4096; ++s) svc_fd_set(s, set);
  EXPECT_EQ(svc_fd_set(9999, set), 4096);
  EXPECT_EQ(svc_fd_isset(9999, set), 0);
}

TEST(SocketSet, RegisteredSetHoldsTheTableSizeButCopiesOut1024) {
  socket_set *registered = svc_getfdset(nullptr);
  ASSERT_NE(registered, nullptr);
  int32_t before = svc_fd_count(nullptr);
  for (SOCKET s = 0; s < 1500; ++s) ASSERT_EQ(svc_fd_set(100000 + s, nullptr), 1);
  EXPECT_EQ(svc_fd_count(nullptr), before + 1500);
  auto copy = std::make_unique<socket_set>();
  svc_getfds(copy.get());
  EXPECT_EQ(copy->fd_count, 1024u);
  for (SOCKET s = 0; s < 1500; ++s) svc_fd_clr(100000 + s, nullptr);
  EXPECT_EQ(svc_fd_count(nullptr), before);
  EXPECT_EQ(RPCControl(26, 8192), 0); // the set exists: its size is fixed
}

// Handles with made-up sockets: the table only looks at xp_socket.
struct fake_transports {
  std::vector<xprt_handle> handles;
  explicit fake_transports(size_t n) : handles(n) {
    for (size_t i = 0; i < n; ++i) handles[i].xp_socket = SOCKET(200000 + i);
  }
  ~fake_transports() {
    for (auto &h : handles) xprt_unregister(&h);
  }
};

TEST(TransportTable, GrowsAndReusesSlotsWithoutMovingOthers) {
  fake_transports t(130);
  for (auto &h : t.handles) xprt_register(&h);
  for (auto &h : t.handles) ASSERT_EQ(xprt_get_by_socket(h.xp_socket), &h);
  xprt_unregister(&t.handles[1]);
  EXPECT_EQ(xprt_get_by_socket(t.handles[1].xp_socket), nullptr);
  EXPECT_EQ(svc_fd_isset(t.handles[1].xp_socket, nullptr), 0);
  EXPECT_EQ(xprt_get_by_socket(t.handles[2].xp_socket), &t.handles[2]);
  xprt_handle late{};
  late.xp_socket = 300000;
  xprt_register(&late);
  EXPECT_EQ(xprt_get_by_socket(300000), &late);
  xprt_unregister(&late);
  xprt_handle never{};
  never.xp_socket = 300001;
  xprt_unregister(&never); // not registered: nothing happens
  xprt_handle invalid{};
  invalid.xp_socket = INVALID_SOCKET;
  int32_t count = svc_fd_count(nullptr);
  xprt_register(&invalid);
  EXPECT_EQ(svc_fd_count(nullptr), count);
}

TEST(Interrupt, TwoWakesAndAStopReadAsStop) {
  SOCKET s = svc_mt_interrupt_create();
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(svc_mt_getsocket(), s);
  socket_set set{};
  svc_fd_set(s, &set);
  svc_mt_interrupt(1);
  svc_mt_interrupt(1);
  EXPECT_EQ(svc_mt_check_interrupt(&set), 1);
  svc_mt_interrupt(1);
  svc_mt_interrupt(1);
  svc_mt_interrupt(0);
  tolvar::os::Sleep(20);
  EXPECT_EQ(svc_mt_check_interrupt(&set), 2);
  socket_set other{};
  EXPECT_EQ(svc_mt_check_interrupt(&other), 1);
}

} // namespace
