// The exported blocking hooks over the platform's hooks and message queue.
#include "runtime_fixture.hpp"
#include "support/wine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace runtime_test {
namespace {

using HooksTest = RuntimeTest;

// Checks the blocking hooks with platform calls replaced by counters, with real messages posted to
// a window of this thread, and with a real socket wait that a hook cancels. Tests start the
// runtime without a window for console mode or with fake_window for the other mode, then read or
// set fields of rpc_current_task to reach the state they need. Counters and the message list are
// static or global because plain callbacks and captureless lambdas cannot reach a test's locals,
// so they are reset before use.
struct queue_probe {
  static inline int peeks, hook_installs;
  static void install() {
    peeks = hook_installs = 0;
    os::calls.PeekMessageA = [](MSG *, HWND, UINT, UINT, UINT) -> BOOL {
      ++peeks;
      return FALSE;
    };
    os::calls.WSASetBlockingHook = [](os::blocking_hook hook) {
      ++hook_installs;
      return hook;
    };
  }
};

// The same expectations run twice, first with a console task and then with no current task.
TEST_F(HooksTest, ConsoleModeAndNoTaskMakeEveryHookStandAside) {
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(rpc_current_task->console_mode, 1);
  rpc_task *task = rpc_current_task;
  for (bool no_task : {false, true}) {
    queue_probe::install();
    if (no_task) rpc_current_task = nullptr;
    EXPECT_EQ(RPCSetBlockingHook(RPCDropHook), nullptr);
    EXPECT_EQ(RPCUnsetBlockingHook(), 1);
    EXPECT_EQ(RPCDefaultHook(), 1);
    EXPECT_EQ(RPCYieldHook(), 1);
    EXPECT_EQ(RPCDropHook(), 1);
    EXPECT_EQ(RPCNilHook(), 0);
    // Zero counts show that the hooks returned their fixed answers without looking at the queue or
    // installing anything.
    EXPECT_EQ(queue_probe::peeks, 0);
    EXPECT_EQ(queue_probe::hook_installs, 0);
    EXPECT_EQ(RPCCancelBlockingCall(), 10022);
    EXPECT_EQ(RPCIsBlocking(), 0);
    // The saved task goes back in place, so the round without a task does not affect what runs
    // afterwards.
    rpc_current_task = task;
  }
}

// Each installation returns the hook it replaces, so the return values show what was in place.
// After the first unset, the next installation gets platform_hook back, which shows that unsetting
// restores the platform's hook rather than the one set before.
TEST_F(HooksTest, HooksAreInstalledThroughThePlatform) {
  ASSERT_EQ(start(fake_window()), 1);
  rpc_blocking_hook platform_hook = RPCSetBlockingHook(RPCNilHook);
  EXPECT_NE(platform_hook, nullptr);
  EXPECT_EQ(RPCSetBlockingHook(RPCDropHook), RPCNilHook);
  EXPECT_EQ(RPCUnsetBlockingHook(), 0);
  EXPECT_EQ(RPCSetBlockingHook(RPCNilHook), platform_hook);
  EXPECT_EQ(RPCUnsetBlockingHook(), 0);
}

// A window of this thread that records what reaches its procedure.
struct recording_window {
  // Shared by all windows of this type, since the window procedure is static and has no object to
  // write to.
  static inline std::vector<UINT> dispatched;
  static LRESULT TOLVAR_CALLBACK procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    dispatched.push_back(message);
    return os::DefWindowProcA(w, message, wparam, lparam);
  }
  HWND window = nullptr;
  recording_window() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.lpszClassName = "tolvar-hooks-test";
    // The static makes the registration happen once per process; registering the same class name
    // again would fail, and later windows reuse the class.
    static ATOM registered = os::RegisterClassA(&window_class);
    EXPECT_NE(registered, 0);
    window = os::CreateWindowExA(0, "tolvar-hooks-test", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
  }
  ~recording_window() {
    // Queued messages are removed while the window still exists. DestroyWindow then sends messages
    // of its own to the procedure, so the list may not be empty afterwards and tests drain before
    // they look.
    drain();
    os::DestroyWindow(window);
  }
  // Empties the queue (translation may have posted character messages).
  static void drain() {
    MSG m;
    // The null window takes in messages for the whole thread. The limit of 100 ends the loop even
    // when a message such as WM_PAINT keeps coming back, as removing it from the queue does not
    // validate the window.
    for (int i = 0; i < 100 && os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    }
    dispatched.clear();
  }
  static bool saw(UINT message) { return std::find(dispatched.begin(), dispatched.end(), message) != dispatched.end(); }
};

TEST_F(HooksTest, DropHookDropsInputAndDispatchesTheRest) {
  ASSERT_EQ(start(fake_window()), 1);
  ASSERT_EQ(rpc_current_task->console_mode, 0);
  recording_window w;
  ASSERT_NE(w.window, nullptr);
  recording_window::drain();
  // With an empty queue the three hooks return 0, which gives the nonzero results below their
  // meaning.
  EXPECT_EQ(RPCDefaultHook(), 0);
  EXPECT_EQ(RPCDropHook(), 0);
  EXPECT_EQ(RPCYieldHook(), 0);

  // Many rows sit on either side of a boundary: 0xA0 and 0xA9 are dropped while 0x9F and 0xAA get
  // through, and WM_USER to 0x7FFF is dropped while 0x3FF and 0x8000 get through. The wparam
  // matters for some system key messages: WM_SYSKEYDOWN is dispatched with 9 and dropped with 65,
  // whereas WM_KEYDOWN is dropped with both.
  struct row {
    UINT message;
    WPARAM wparam;
    bool dispatched;
  } rows[] = {
      {WM_LBUTTONDOWN, 0, false},
      {WM_MOUSEMOVE, 0, false},
      {0x20E, 0, false},
      {0x20F, 0, true},
      {0x1FF, 0, true},
      {0x9F, 0, true},
      {0xA0, 0, false},
      {0xA9, 0, false},
      {0xAA, 0, true},
      {WM_MOUSEACTIVATE, 0, false},
      {WM_PAINT, 0, true},
      {WM_TIMER, 0, false},
      {WM_USER, 0, false},
      {0x7FFF, 0, false},
      {0x8000, 0, true},
      {0x3FF, 0, true},
      {WM_KEYDOWN, 9, false},
      {WM_KEYDOWN, 65, false},
      {0x109, 0, false},
      {0x10A, 0, true},
      {WM_SYSKEYDOWN, 9, true},
      {WM_SYSKEYUP, 9, true},
      {WM_SYSCHAR, 9, true},
      {WM_SYSKEYDOWN, 65, false},
      {0x103, 9, false},
      {0x107, 9, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.message << " " << r.wparam);
    recording_window::drain();
    ASSERT_NE(os::PostMessageA(w.window, r.message, r.wparam, 0), 0);
    // Nonzero means that a message was taken from the queue, even if it was then dropped, so a
    // dropped message cannot be mistaken for one that was not there.
    EXPECT_NE(RPCDropHook(), 0);
    EXPECT_EQ(recording_window::saw(r.message), r.dispatched);
  }

  // The default hook dispatches everything; the yield hook leaves the queue.
  recording_window::drain();
  ASSERT_NE(os::PostMessageA(w.window, WM_LBUTTONDOWN, 0, 0), 0);
  // The yield hook returns 0 although a message is waiting, and the same message then serves the
  // default hook.
  EXPECT_EQ(RPCYieldHook(), 0);
  EXPECT_FALSE(recording_window::saw(WM_LBUTTONDOWN));
  EXPECT_NE(RPCDefaultHook(), 0);
  EXPECT_TRUE(recording_window::saw(WM_LBUTTONDOWN));
}

TEST_F(HooksTest, CancelOnlyWhileAClientCallBlocks) {
  ASSERT_EQ(start(fake_window()), 1);
  rpc_task *task = rpc_current_task;
  static int cancels, cancel_result;
  cancels = 0;
  // The replacement returns whatever cancel_result holds at the time, so the test can switch
  // between success and failure without installing it again.
  os::calls.WSACancelBlockingCall = [] {
    ++cancels;
    return cancel_result;
  };
  os::calls.WSAGetLastError = [] { return 10036; };

  // With no call blocking, the request is refused before it is counted or passed to the platform.
  EXPECT_EQ(RPCCancelBlockingCall(), 10022);
  EXPECT_EQ(task->cancel_count, 0);
  EXPECT_EQ(cancels, 0);

  // Setting the depth by hand stands in for a client call that is waiting.
  task->blocking_depth = 1;
  EXPECT_EQ(RPCIsBlocking(), 1);
  cancel_result = 0;
  EXPECT_EQ(RPCCancelBlockingCall(), 0);
  EXPECT_EQ(task->cancel_count, 1);
  cancel_result = SOCKET_ERROR;
  // A failed cancel returns the platform's last error, and the attempt is still counted.
  EXPECT_EQ(RPCCancelBlockingCall(), 10036);
  EXPECT_EQ(task->cancel_count, 2);
  EXPECT_EQ(cancels, 2);
}

// A hook that cancels the wait it runs in, as a program's "Cancel" button
// would from a window procedure the hook dispatched.
std::atomic<int> cancelling_hook_runs;
// The expectation holds because the test raises blocking_depth around its wait. Returning 0 says
// that the hook has nothing more to process; Winsock repeats a hook that returns nonzero.
int32_t TOLVAR_CALLBACK cancelling_hook() {
  ++cancelling_hook_runs;
  EXPECT_EQ(RPCIsBlocking(), 1);
  RPCCancelBlockingCall();
  return 0;
}

// Waits on a real UDP socket that nobody sends to, so the blocking hook has to end the wait.
TEST_F(HooksTest, HookCancelsTheWaitingCall) {
  ASSERT_EQ(start(fake_window()), 1);
  rpc_task *task = rpc_current_task;
  SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = os::htonl(0x7F000001);
  // Port 0 lets the system choose a free port, which the watchdog later reads back with
  // getsockname.
  ASSERT_EQ(os::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
  cancelling_hook_runs = 0;
  RPCSetBlockingHook(cancelling_hook);

  // Should the cancel be lost, a datagram ends the wait and the test fails
  // instead of hanging.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    // Up to 100 steps of 10 ms make about one second. The short steps let the join below return
    // soon after done is set.
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    SOCKET w = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    int length = sizeof to;
    os::getsockname(s, reinterpret_cast<sockaddr *>(&to), &length);
    os::sendto(w, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    os::closesocket(w);
  });

  task->blocking_depth = 1; // as a client transport does around its wait
  char byte;
  int received = os::recv(s, &byte, 1, 0);
  // The error is read straight after recv, before another socket call can replace it.
  int error = os::WSAGetLastError();
  task->blocking_depth = 0;
  done = true;
  // The watchdog may still be using s, so it must finish before the socket is closed.
  watchdog.join();
  RPCUnsetBlockingHook();
  // One byte received and no hook run means that the watchdog's datagram ended the wait. Under
  // Wine that skips the test; elsewhere the expectations below fail.
  if (received == 1 && cancelling_hook_runs == 0 && tolvar::test::running_under_wine()) {
    os::closesocket(s);
    GTEST_SKIP() << "Wine never calls a blocking hook while a socket call waits";
  }
  EXPECT_EQ(received, SOCKET_ERROR);
  EXPECT_EQ(error, 10004);
  EXPECT_GE(task->cancel_count, 1);
  os::closesocket(s);
}

} // namespace
} // namespace runtime_test
