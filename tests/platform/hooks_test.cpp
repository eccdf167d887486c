// Blocking hooks, the cancel, and the wait with the platform's own hook.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/platform/platform_test.hpp"
#include "support/wine.hpp"

namespace tolvar::test {
namespace {

using Hooks = started;

// Exercises what runs while a socket call waits: an application hook, the platform's own hook, and
// the window procedures that either of them dispatches to. Hooks and window procedures are plain
// functions without a context argument, so they report through variables at file scope, which each
// test resets before its blocking call. A hook has to be installed before the wait and removed
// after it, or the next test would start with the wrong one.
constexpr UINT cancel_message = WM_USER + 1;
constexpr UINT note_message = WM_USER + 2;

// The starting values of the results are ones the test rejects, so a step that never ran shows up:
// cancel_answer must become 0, nested_error WSAEINPROGRESS and replaced_inside false.
struct hook_log {
  int calls = 0;
  int cancel_at = 3;
  int cancel_answer = -1;
  BOOL blocking_inside = FALSE;
  int nested_error = 0;
  bool replaced_inside = true;
  SOCKET other = INVALID_SOCKET;
};
hook_log log_;

BOOL TOLVAR_CALLBACK counting_hook() {
  ++log_.calls;
  log_.blocking_inside = os::WSAIsBlocking();
  // The nested receive and the attempt to replace the hook are made on the first call only, while
  // the outer receive is still waiting. The third call cancels that wait, so the log ends at 3
  // calls.
  if (log_.calls == 1) {
    char b[4];
    if (os::recv(log_.other, b, sizeof b, 0) == SOCKET_ERROR) log_.nested_error = os::WSAGetLastError();
    log_.replaced_inside = os::WSASetBlockingHook(as_hook(counting_hook)) != nullptr;
  }
  if (log_.calls == log_.cancel_at) log_.cancel_answer = os::WSACancelBlockingCall();
  return FALSE;
}

TEST_F(Hooks, ApplicationHookRunsDuringTheWaitAndItsCancelEndsIt) {
  SKIP_UNDER_WINE("never calls blocking hooks");
  // Clears the whole log, including other, so it has to come before that socket is stored.
  log_ = {};
  SOCKET s = udp_socket();
  log_.other = udp_socket();
  const os::blocking_hook platform_hook = os::WSASetBlockingHook(as_hook(counting_hook));
  ASSERT_NE(platform_hook, nullptr) << "the platform's own hook is answered first";
  // Setting a hook answers the previous one; installing the same hook again makes the first
  // installation visible.
  EXPECT_EQ(os::WSASetBlockingHook(as_hook(counting_hook)), as_hook(counting_hook));

  char b[8];
  // Nothing is ever sent to s, so only the cancel from the hook can end this receive.
  EXPECT_EQ(os::recv(s, b, sizeof b, 0), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), os::WSAEINTR);
  EXPECT_EQ(log_.calls, 3);
  EXPECT_EQ(log_.cancel_answer, 0);
  EXPECT_TRUE(log_.blocking_inside);
  EXPECT_EQ(log_.nested_error, os::WSAEINPROGRESS) << "one blocking call per thread";
  EXPECT_FALSE(log_.replaced_inside) << "no new hook during a blocking call";
  EXPECT_FALSE(os::WSAIsBlocking());

  // a non-blocking socket never waits, so the hook is not called
  u_long on = 1;
  os::ioctlsocket(s, FIONBIO, &on);
  log_.calls = 0;
  EXPECT_EQ(os::recv(s, b, sizeof b, 0), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), os::WSAEWOULDBLOCK);
  EXPECT_EQ(log_.calls, 0);

  EXPECT_EQ(os::WSAUnhookBlockingHook(), 0);
  // Answering platform_hook as the previous hook proves that the unhook above brought it back.
  EXPECT_EQ(os::WSASetBlockingHook(platform_hook), platform_hook);
  EXPECT_EQ(os::WSAUnhookBlockingHook(), 0);
  EXPECT_EQ(os::WSACancelBlockingCall(), SOCKET_ERROR) << "nothing is blocking";
  EXPECT_EQ(os::WSAGetLastError(), os::WSAEINVAL);
  os::closesocket(s);
  os::closesocket(log_.other);
}

int procedure_cancel_answer = -1;

LRESULT TOLVAR_CALLBACK cancelling_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == cancel_message) {
    procedure_cancel_answer = os::WSACancelBlockingCall();
    return 0;
  }
  return os::DefWindowProcA(w, m, wp, lp);
}

// Handles one message per call; TRUE asks to be called again because more may be queued, FALSE
// reports an empty queue.
BOOL TOLVAR_CALLBACK pumping_hook() {
  MSG m;
  if (!os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) return FALSE;
  os::TranslateMessage(&m);
  os::DispatchMessageA(&m);
  return TRUE;
}

TEST_F(Hooks, CancelFromAWindowProcedureTheHookDispatched) {
  SKIP_UNDER_WINE("never calls blocking hooks");
  test_window w(cancelling_procedure);
  SOCKET s = udp_socket();
  for (const bool own_hook : {false, true}) {
    SCOPED_TRACE(own_hook ? "the platform's own hook" : "an application hook");
    // Only the first pass installs a hook. The unhook at the end of that pass leaves the
    // platform's own hook for the second.
    if (!own_hook) os::WSASetBlockingHook(as_hook(pumping_hook));
    procedure_cancel_answer = -1;
    // Posted before the wait starts, so the message is already queued when the hook first runs.
    ASSERT_TRUE(os::PostMessageA(w.window, cancel_message, 0, 0));
    timeval t = seconds(5);
    // Has the layout of a socket list with a single entry: the count first, then the socket.
    struct {
      uint32_t count;
      SOCKET s;
    } list{1, s};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os::select(0, reinterpret_cast<os::socket_list *>(&list), nullptr, nullptr, &t), SOCKET_ERROR);
    EXPECT_EQ(os::WSAGetLastError(), os::WSAEINTR);
    // The select would time out after 5 seconds, so ending within 2 shows that the cancel ended
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(procedure_cancel_answer, 0);
    os::WSAUnhookBlockingHook();
  }
  os::closesocket(s);
}

std::atomic<bool> noted{false};
std::atomic<BOOL> noted_while_blocking{FALSE};
std::thread::id noted_on;

LRESULT TOLVAR_CALLBACK noting_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == note_message) {
    noted_while_blocking = os::WSAIsBlocking();
    noted_on = std::this_thread::get_id();
    // Set last, because the posting thread polls it and takes it as the sign that the message was
    // handled.
    noted = true;
    return 0;
  }
  return os::DefWindowProcA(w, m, wp, lp);
}

TEST_F(Hooks, MessagePostedDuringAWaitIsDispatchedAtOnceAndTheWaitGoesOn) {
  SKIP_UNDER_WINE("pumps no messages while a socket call waits");
  test_window w(noting_procedure);
  SOCKET s = udp_socket();
  SOCKET peer = udp_socket();
  noted = false;
  std::chrono::steady_clock::duration latency{};
  bool noted_before_data = false;
  std::thread poster([&] {
    os::Sleep(50);
    const auto posted = std::chrono::steady_clock::now();
    os::PostMessageA(w.window, note_message, 0, 0);
    for (int i = 0; i < 2000 && !noted; ++i) os::Sleep(1);
    latency = std::chrono::steady_clock::now() - posted;
    // Read before the data is sent. Had the message been dispatched only after the receive
    // returned, the 2000 polls would run out and this would stay false.
    noted_before_data = noted;
    os::Sleep(50);
    send_to(peer, s, "data");
  });
  char b[8];
  EXPECT_EQ(os::recv(s, b, sizeof b, 0), 4) << "the wait continued after the message";
  // latency and noted_before_data are plain variables written by the poster, so they may be read
  // only after the join.
  poster.join();
  EXPECT_TRUE(noted_before_data);
  EXPECT_TRUE(noted_while_blocking);
  EXPECT_EQ(noted_on, std::this_thread::get_id());
  EXPECT_LT(latency, std::chrono::milliseconds(200));
  os::closesocket(s);
  os::closesocket(peer);
}

} // namespace
} // namespace tolvar::test
