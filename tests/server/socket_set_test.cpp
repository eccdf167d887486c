// Socket sets and the transport table.
#include "server_support.hpp"

#include <algorithm>
#include <chrono>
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

// ---- a full table ----

// Descriptors the listener accepted and has not closed yet.
std::vector<SOCKET> held;
SOCKET counting_accept(SOCKET s, sockaddr *address, int *length) {
  SOCKET accepted = tolvar::os::default_calls().accept(s, address, length);
  if (accepted != INVALID_SOCKET) held.push_back(accepted);
  return accepted;
}
int counting_close(SOCKET s) {
  std::erase(held, s);
  return tolvar::os::default_calls().closesocket(s);
}

constexpr SOCKET first_made_up = 300000;

// One turn of a loop over the registered set, as svc_run waits on it, but
// for the made-up sockets that fill the table.
void serve_listener(int ms) {
  std::vector<char> block(4 + 4 * size_t(RPCControl(25, 0)));
  auto *set = reinterpret_cast<socket_set *>(block.data());
  svc_getfdset(set);
  set->fd_count = uint32_t(
      std::remove_if(set->fd_array, set->fd_array + set->fd_count, [](SOCKET s) { return s >= first_made_up; }) -
      set->fd_array);
  timeval wait = {0, ms * 1000};
  if (tolvar::os::select(0, reinterpret_cast<tolvar::os::socket_list *>(set), nullptr, nullptr, &wait) > 0)
    svc_getreqset(set);
}

// Serves until the peer has an answer (true) or sees its connection closed
// (false), for at most 3 s.
bool answered(tcp_peer &peer) {
  peer.send_raw(tcp_peer::record(call({.xid = 5})));
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3); std::chrono::steady_clock::now() < end;) {
    serve_listener(10);
    tolvar::os::socket_list one = {1, {peer.s}};
    timeval zero = {0, 0};
    if (tolvar::os::select(0, &one, nullptr, nullptr, &zero) <= 0) continue;
    char reply[64];
    return tolvar::os::recv(peer.s, reply, sizeof reply, 0) > 0;
  }
  ADD_FAILURE() << "neither answered nor closed";
  return false;
}

// With 16 places left in the table, 48 connections: those past the table
// are closed at once, the listener keeps taking new ones, and once the peers
// are gone every descriptor it accepted has been given back.
TEST(SocketSet, ConnectionsPastTheTableAreClosedAtOnceAndNothingIsKept) {
  constexpr int places = 16;
  tcp_transport();
  serve(0);
  const int32_t filled = svc_fd_count(nullptr);
  const int32_t table = RPCControl(25, 0);
  for (int32_t i = 0; i < table - filled - places; ++i) ASSERT_EQ(svc_fd_set(first_made_up + SOCKET(i), nullptr), 1);
  swapped<decltype(tolvar::os::call_table::accept)> accepts{tolvar::os::calls.accept, counting_accept};
  swapped<decltype(tolvar::os::call_table::closesocket)> closes{tolvar::os::calls.closesocket, counting_close};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<tcp_peer>> peers;
    for (int i = 0; i < 3 * places; ++i) peers.push_back(std::make_unique<tcp_peer>(tcp_transport()->xp_local_port));
    int served = 0;
    for (auto &p : peers) served += answered(*p);
    EXPECT_EQ(served, places);
    EXPECT_EQ(int(held.size()), served);
    peers.clear();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         !held.empty() && std::chrono::steady_clock::now() < end;)
      serve_listener(10);
    EXPECT_TRUE(held.empty()) << held.size() << " descriptors kept after their peers closed";
  }
  for (int32_t i = 0; i < table - filled - places; ++i) svc_fd_clr(first_made_up + SOCKET(i), nullptr);
  EXPECT_EQ(svc_fd_count(nullptr), filled);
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

// The lookup answers the first transport in slot order whose socket it is,
// however the transports came to have that socket.
TEST(TransportTable, LookupAnswersTheFirstInSlotOrder) {
  fake_transports t(4);
  // two transports on one socket: the earlier slot, then the later one
  t.handles[3].xp_socket = t.handles[1].xp_socket;
  for (auto &h : t.handles) xprt_register(&h);
  EXPECT_EQ(xprt_get_by_socket(t.handles[1].xp_socket), &t.handles[1]);
  xprt_unregister(&t.handles[1]);
  EXPECT_EQ(xprt_get_by_socket(t.handles[3].xp_socket), &t.handles[3]);
  // a socket changed behind the table's back: found by the new one only
  t.handles[2].xp_socket = 0;
  EXPECT_EQ(xprt_get_by_socket(0), &t.handles[2]);
  EXPECT_EQ(xprt_get_by_socket(SOCKET(200002)), nullptr);
  t.handles[2].xp_socket = SOCKET(200002);
  EXPECT_EQ(xprt_get_by_socket(SOCKET(200002)), &t.handles[2]);
}

TEST(TransportTable, ManyTransportsComeAndGo) {
  fake_transports t(3000);
  for (auto &h : t.handles) xprt_register(&h);
  for (size_t i = 0; i < t.handles.size(); i += 2) xprt_unregister(&t.handles[i]);
  for (size_t i = 0; i < t.handles.size(); ++i)
    ASSERT_EQ(xprt_get_by_socket(t.handles[i].xp_socket), i % 2 ? &t.handles[i] : nullptr) << i;
  for (size_t i = 0; i < t.handles.size(); i += 2) xprt_register(&t.handles[i]);
  for (auto &h : t.handles) ASSERT_EQ(xprt_get_by_socket(h.xp_socket), &h);
  EXPECT_EQ(xprt_get_by_socket(SOCKET(199999)), nullptr);
}

// Memory for the index runs out: lookups scan, and answer the same. Once
// out, the index stays out for the process, so this runs in a child.
int lookups_without_the_index() {
  fake_transports t(200);
  {
    fail_nth<&tolvar::os::call_table::malloc> no_malloc(1, 0, after_nth::fail);
    fail_nth<&tolvar::os::call_table::realloc> no_realloc(1, 0, after_nth::fail);
    for (auto &h : t.handles) xprt_register(&h);
  }
  xprt_unregister(&t.handles[7]);
  for (size_t i = 0; i < t.handles.size(); ++i)
    if (xprt_get_by_socket(t.handles[i].xp_socket) != (i == 7 ? nullptr : &t.handles[i])) return 1;
  return svc_fd_isset(t.handles[8].xp_socket, nullptr) == 1 ? 0 : 2;
}

TEST(TransportTable, LookupWithoutTheIndexAnswersTheSame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(lookups_without_the_index()), testing::ExitedWithCode(0), "");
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
