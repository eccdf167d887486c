// Windows and per-thread message queues.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/platform_test.hpp"

namespace tolvar::test {
namespace {

// Shared by the windows of the whole file, so a test that reads it clears it first, as
// DispatchAndDestroy does.
std::vector<UINT> seen;

// Records every message before answering it. The 42 for WM_USER + 7 lets a test tell this
// procedure's own result from that of DefWindowProcA.
LRESULT TOLVAR_CALLBACK recording_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  seen.push_back(m);
  return m == WM_USER + 7 ? 42 : os::DefWindowProcA(w, m, wp, lp);
}

// Gives the message number alone. 0 stands for "nothing matched", so a queued WM_NULL, which is 0
// too, could not be told from an empty queue; the tests here post none.
UINT peek(HWND window, UINT first, UINT last, UINT remove) {
  MSG m;
  return os::PeekMessageA(&m, window, first, last, remove) ? m.message : 0;
}

TEST(Messages, PeekFiltersByWindowAndRange) {
  test_window a(recording_procedure);
  test_window b(recording_procedure);
  // The filtered peeks below take WM_USER + 3 and WM_PAINT out of turn, which leaves WM_USER + 1
  // and + 2 for the check of posting order.
  os::PostMessageA(a.window, WM_USER + 1, 0, 0);
  os::PostMessageA(b.window, WM_USER + 2, 0, 0);
  os::PostMessageA(nullptr, WM_USER + 3, 0, 0);
  os::PostMessageA(a.window, WM_PAINT, 0, 0);

  EXPECT_EQ(peek(b.window, 0, 0, PM_NOREMOVE), WM_USER + 2u);
  EXPECT_EQ(peek(b.window, 0, 0, PM_NOREMOVE), WM_USER + 2u) << "PM_NOREMOVE leaves it";
  // WM_USER + 3 was posted with a null window; the two window messages queued ahead of it have to
  // be passed over.
  EXPECT_EQ(peek(reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE), WM_USER + 3u) << "thread messages only";
  // WM_PAINT (0x000F) lies below WM_USER (0x0400), so this range skips WM_USER + 1, which was
  // posted to the same window earlier.
  EXPECT_EQ(peek(a.window, 0, WM_PAINT, PM_REMOVE), static_cast<UINT>(WM_PAINT));
  EXPECT_EQ(peek(nullptr, WM_USER + 5, WM_USER + 9, PM_REMOVE), 0u);
  EXPECT_EQ(peek(nullptr, 0, 0, PM_REMOVE), WM_USER + 1u) << "posting order";
  EXPECT_EQ(peek(nullptr, 0, 0, PM_REMOVE), WM_USER + 2u);
  EXPECT_EQ(peek(nullptr, 0, 0, PM_REMOVE), 0u);

  os::PostQuitMessage(7);
  os::PostMessageA(a.window, WM_USER + 4, 0, 0);
  // Neither the window nor the range fits the message posted to a, so only the quit request can
  // answer. PM_NOREMOVE keeps it pending for the GetMessageA calls below.
  EXPECT_EQ(peek(b.window, WM_USER + 5, WM_USER + 9, PM_NOREMOVE), static_cast<UINT>(WM_QUIT))
      << "WM_QUIT whatever the filter";
  MSG m;
  EXPECT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, WM_USER + 4u) << "posted messages come before WM_QUIT";
  // GetMessageA returns 0 for WM_QUIT alone, and the exit code given to PostQuitMessage arrives in
  // wParam.
  EXPECT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 7u);
}

// Whether the thread's windows include one; the system may give a thread
// windows of its own (an input-method window), so only this one is looked
// for.
struct looked_for {
  HWND window;
  bool found;
};

// Returns TRUE even after a match, so the enumeration runs on; found is only ever set, and a later
// window cannot undo it.
BOOL TOLVAR_CALLBACK look_for_window(HWND window, LPARAM param) {
  auto *l = reinterpret_cast<looked_for *>(param);
  if (window == l->window) l->found = true;
  return TRUE;
}

// The answer comes from l, which the callback reaches through the LPARAM, and not from the result
// of EnumThreadWindows. l is on the stack, which is enough because the callbacks run before that
// call returns.
bool owns(DWORD thread, HWND window) {
  looked_for l{window, false};
  os::EnumThreadWindows(thread, look_for_window, reinterpret_cast<LPARAM>(&l));
  return l.found;
}

TEST(Messages, ThreadWindowsAreThoseTheThreadMade) {
  const DWORD me = os::GetCurrentThreadId();
  HWND gone;
  {
    test_window a(recording_procedure);
    // Keeps the handle's value for the check after the window has been destroyed at the end of
    // this block.
    gone = a.window;
    EXPECT_TRUE(owns(me, a.window));
    // Starts as the wrong answer, so the check passes only if the thread stored its result; the
    // join comes before the read.
    bool other = true;
    std::thread([&] { other = owns(os::GetCurrentThreadId(), a.window); }).join();
    EXPECT_FALSE(other);
  }
  EXPECT_FALSE(owns(me, gone));
}

TEST(Messages, DispatchAndDestroy) {
  seen.clear();
  // A plain number that fits in 32 bits, so GetWindowLongA, which returns a 32-bit LONG, can give
  // it back whole.
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(uintptr_t{0x4000});
  WNDCLASSA wc{};
  wc.lpfnWndProc = recording_procedure;
  wc.hInstance = instance;
  wc.lpszClassName = "tolvar-dispatch";
  ASSERT_NE(os::RegisterClassA(&wc), 0);
  EXPECT_EQ(os::RegisterClassA(&wc), 0) << "the class exists";
  HWND w = os::CreateWindowExA(0, "tolvar-dispatch", "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, instance,
                               nullptr);
  ASSERT_NE(w, nullptr);
  // Below 2^31 a handle keeps its value when it is cut to 32 bits, signed or unsigned, and widened
  // again.
  EXPECT_LT(reinterpret_cast<uintptr_t>(w), uintptr_t{1} << 31);
  EXPECT_EQ(os::GetWindowLongA(w, GWL_HINSTANCE), 0x4000);
  EXPECT_NE(os::LoadCursorA(nullptr, IDC_ARROW), nullptr);

  // Built by hand and never queued: DispatchMessageA has to find the procedure from the window and
  // pass its result back.
  MSG m{w, WM_USER + 7, 0, 0, 0, {0, 0}};
  EXPECT_EQ(os::DispatchMessageA(&m), 42);
  EXPECT_FALSE(os::UnregisterClassA("tolvar-dispatch", instance)) << "a window still uses it";

  bool destroyed_elsewhere = true;
  std::thread([&] { destroyed_elsewhere = os::DestroyWindow(w); }).join();
  EXPECT_FALSE(destroyed_elsewhere) << "only the owner thread destroys a window";

  // Queued just before the window goes, so that the peek after DestroyWindow has something that
  // must have been dropped.
  os::PostMessageA(w, WM_USER + 8, 0, 0);
  EXPECT_TRUE(os::DestroyWindow(w));
  // No message loop runs here, so WM_DESTROY must have reached the procedure directly, during
  // DestroyWindow.
  EXPECT_NE(std::find(seen.begin(), seen.end(), static_cast<UINT>(WM_DESTROY)), seen.end());
  EXPECT_EQ(peek(nullptr, 0, 0, PM_REMOVE), 0u) << "its queued messages are dropped";
  EXPECT_FALSE(os::PostMessageA(w, WM_USER + 8, 0, 0));
  EXPECT_TRUE(os::UnregisterClassA("tolvar-dispatch", instance));
}

uintptr_t timer_called_for;
void TOLVAR_CALLBACK timer_routine(HWND, UINT, uintptr_t id, DWORD) { timer_called_for = id; }

TEST(Messages, TimersComeWhenDueUntilKilled) {
  // "nothing due yet" holds only while less than an interval has passed
  // since the timer was set or last fired; a loaded machine may sleep the
  // test past that, and then the check says nothing either way
  using clock = std::chrono::steady_clock;
  constexpr auto interval = std::chrono::milliseconds(200);
  test_window w(recording_procedure);
  MSG m;
  // Read before the timer is set, and compared after the peek, so the time measured covers all the
  // time the timer has run.
  auto since = clock::now();
  EXPECT_NE(os::SetTimer(w.window, 5, UINT(interval.count()), nullptr), 0u);
  bool due = os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
  if (clock::now() - since < interval) {
    EXPECT_FALSE(due) << "not due yet";
  }
  os::PostMessageA(w.window, WM_USER + 6, 0, 0);
  // The first round takes the posted message and then the timer's; the second takes a WM_TIMER
  // again without a new SetTimer, which shows that the timer repeats.
  for (int i = 0; i < 2; ++i) {
    // GetMessageA waits for it, after the message posted meanwhile
    ASSERT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 1);
    if (i == 0) {
      EXPECT_EQ(m.message, WM_USER + 6u);
      ASSERT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 1);
    }
    since = clock::now();
    EXPECT_EQ(m.hwnd, w.window);
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, WPARAM(5));
    due = os::PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
    if (clock::now() - since < interval) {
      EXPECT_FALSE(due) << "one WM_TIMER an interval";
    }
  }
  EXPECT_TRUE(os::KillTimer(w.window, 5));
  EXPECT_FALSE(os::KillTimer(w.window, 5));
  os::Sleep(60);
  EXPECT_FALSE(os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "a killed timer sends nothing";

  // a timer given a routine is dispatched to it
  timer_called_for = 0;
  ASSERT_NE(os::SetTimer(w.window, 7, 10, timer_routine), 0u);
  ASSERT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  // The routine runs inside this call, on this thread, so timer_called_for needs no lock.
  os::DispatchMessageA(&m);
  EXPECT_EQ(timer_called_for, 7u);
  EXPECT_TRUE(os::KillTimer(w.window, 7));

  // a timer dies with its window
  {
    test_window brief(recording_procedure);
    EXPECT_NE(os::SetTimer(brief.window, 1, 10, nullptr), 0u);
  }
  // Four of the timer's 10 ms intervals, time enough for it to fire had it outlived the window.
  os::Sleep(40);
  EXPECT_FALSE(os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, PostFromAnotherThreadWakesGetMessage) {
  test_window w(recording_procedure);
  // The delay makes it likely that GetMessageA is already waiting; if it is not, the message is
  // simply queued and the test still holds. The thread uses w by reference, so it is joined before
  // w goes.
  std::thread poster([&] {
    os::Sleep(20);
    os::PostMessageA(w.window, WM_USER + 6, 11, 22);
  });
  MSG m;
  EXPECT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 1);
  EXPECT_EQ(m.hwnd, w.window);
  EXPECT_EQ(m.message, WM_USER + 6u);
  EXPECT_EQ(m.wParam, 11u);
  EXPECT_EQ(m.lParam, 22);
  poster.join();
}

} // namespace
} // namespace tolvar::test
