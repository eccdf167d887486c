// A select made from a window procedure that an outer select's wait
// dispatched: each keeps its own poll entries, long lists included.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/platform_test.hpp"
#include "support/wine.hpp"

namespace tolvar::test {
namespace {

constexpr UINT inner_select_message = WM_USER + 7;
constexpr uint32_t list_length = 40; // longer than what fits on the stack

// A counted list of up to list_length sockets.
struct socket_words {
  uint32_t count = 0;
  SOCKET sockets[list_length];
  os::socket_list *list() { return reinterpret_cast<os::socket_list *>(this); }
};

socket_words fill(const std::vector<SOCKET> &sockets) {
  socket_words w;
  w.count = static_cast<uint32_t>(sockets.size());
  for (uint32_t i = 0; i < w.count; ++i) w.sockets[i] = sockets[i];
  return w;
}

std::vector<SOCKET> inner_sockets;
std::atomic<int> inner_ready{-2};
std::atomic<SOCKET> inner_member{INVALID_SOCKET};

LRESULT TOLVAR_CALLBACK selecting_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != inner_select_message) return os::DefWindowProcA(w, m, wp, lp);
  socket_words inner = fill(inner_sockets);
  timeval zero = seconds(0);
  inner_ready = os::select(0, inner.list(), nullptr, nullptr, &zero);
  inner_member = inner.count ? inner.sockets[0] : INVALID_SOCKET;
  return 0;
}

TEST_F(started, SelectFromAProcedureItsWaitDispatchedLeavesTheOuterListIntact) {
  SKIP_UNDER_WINE("pumps no messages while a socket call waits");
  test_window w(selecting_procedure);
  std::vector<SOCKET> outer_sockets;
  inner_sockets.clear();
  for (uint32_t i = 0; i < list_length; ++i) {
    outer_sockets.push_back(udp_socket());
    inner_sockets.push_back(udp_socket());
  }
  SOCKET peer = udp_socket();
  // The inner list has data on one socket before the message arrives; the
  // outer one gets its data only after the procedure has run.
  ASSERT_EQ(send_to(peer, inner_sockets[5], "i"), 1);
  std::thread poster([&] {
    os::Sleep(30);
    os::PostMessageA(w.window, inner_select_message, 0, 0);
    for (int i = 0; i < 2000 && inner_ready == -2; ++i) os::Sleep(1);
    os::Sleep(30);
    send_to(peer, outer_sockets[7], "o");
  });
  socket_words outer = fill(outer_sockets);
  timeval t = seconds(5);
  inner_ready = -2;
  const int ready = os::select(0, outer.list(), nullptr, nullptr, &t);
  poster.join();

  EXPECT_EQ(inner_ready, 1);
  EXPECT_EQ(inner_member, inner_sockets[5]);
  ASSERT_EQ(ready, 1);
  EXPECT_EQ(outer.count, 1u);
  EXPECT_EQ(outer.sockets[0], outer_sockets[7]) << "the outer wait polled the sockets of the inner select";
  for (SOCKET s : outer_sockets) os::closesocket(s);
  for (SOCKET s : inner_sockets) os::closesocket(s);
  os::closesocket(peer);
}

} // namespace
} // namespace tolvar::test
