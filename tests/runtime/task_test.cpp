// The task's lifecycle: nested initialisation, start and stop of the
// socket service, the version checks, RPCControl's codes, and what the
// exported functions answer before there is a task.
#include "runtime_fixture.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/lock.hpp"

namespace runtime_test {

using tolvar::rpc_multithreaded_mode;
using tolvar::svc_lock_control;
namespace {

// A socket service that counts starts and stops and grants what it is told.
struct fake_service {
  // Static because the lambdas below capture nothing, as plain function pointers require, and so
  // can reach only static data. The values outlast a test, hence install sets every one of them
  // again.
  static inline int starts, cleanups, start_result, cleanup_result;
  static inline WORD granted;
  // Call it after the fixture's reset, which puts the platform table back and would drop these
  // entries. The default version word 0x0101 is Winsock 1.1: major in the low byte, minor in the
  // high one.
  static void install(int result = 0, WORD version = 0x0101) {
    starts = cleanups = cleanup_result = 0;
    start_result = result;
    granted = version;
    os::calls.WSAStartup = [](WORD, os::WSADATA *data) {
      ++starts;
      data->wVersion = granted;
      return start_result;
    };
    os::calls.WSACleanup = [] {
      ++cleanups;
      return cleanup_result;
    };
  }
};

using TaskTest = RuntimeTest;

// The count goes 1, 2, 1, 0: only the step from 0 to 1 starts the service and only the step back
// to 0 stops it.
TEST_F(TaskTest, NestedInitialisationsStartAndStopTheServiceOnce) {
  fake_service::install();
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(RPCInit(nullptr), 1);
  EXPECT_EQ(rpc_current_task->init_count, 2);
  EXPECT_EQ(RPCExit(), 1);
  EXPECT_EQ(fake_service::cleanups, 0);
  EXPECT_EQ(RPCExit(), 1);
  EXPECT_EQ(fake_service::starts, 1);
  EXPECT_EQ(fake_service::cleanups, 1);

  // The task survives the last exit, in console mode here (no window).
  {
    test::stdout_capture output;
    EXPECT_EQ(RPCExit(), 0);
    EXPECT_EQ(output.text(), "General RPC Error: RPCExit: extra call\n");
  }
  // Code 12 answers 0 when there is no task, so 101 shows that the task is still there after its
  // count reached 0.
  EXPECT_EQ(RPCControl(12, 0), 101);

  // ... and a later initialisation starts the service again.
  EXPECT_EQ(RPCInit(nullptr), 1);
  EXPECT_EQ(fake_service::starts, 2);
}

// Two ways to fail: WSAStartup returns an error, which leaves nothing to clean up, or it succeeds
// with a version other than 1.1, here 2.0 (0x0002) and 1.2 (0x0201), which needs one WSACleanup.
// Either way the count stays 0.
TEST_F(TaskTest, ServiceThatCannotStartFailsInitialisationUntilItCan) {
  struct failure {
    int result;
    WORD granted;
    int cleanups; // a start granted another version is balanced at once
  } failures[] = {{10091, 0x0101, 0}, {0, 0x0002, 1}, {0, 0x0201, 1}};
  for (const failure &f : failures) {
    SCOPED_TRACE(f.granted);
    // Gives each row an empty box recorder and a fresh platform table, so the single box expected
    // below belongs to this row. The fake service has to be installed after it.
    reset();
    fake_service::install(f.result, f.granted);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(rpc_current_task->init_count, 0);
    EXPECT_EQ(fake_service::cleanups, f.cleanups);
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].caption, "General RPC Error");
    EXPECT_EQ(ui->boxes[0].text, "RPCInit error: WSAStartup failed");
    // A failed start adds nothing to the count, so there is no initialisation for this exit to
    // end.
    EXPECT_EQ(RPCExit(), 0);
  }
  // No reset here: the same task that just failed must be able to start once the service answers
  // properly.
  fake_service::install();
  EXPECT_EQ(start(), 1);
}

// Unlike a failed socket start, this refusal returns 0 with the count already at 1 and the service
// running, so an exit is still owed; the fixture's reset makes it.
TEST_F(TaskTest, OldWindowsIsRefusedButLeftStarted) {
  fake_service::install();
  EXPECT_EQ(start(nullptr, old_windows_version), 0);
  EXPECT_EQ(rpc_current_task->init_count, 1);
  EXPECT_EQ(fake_service::cleanups, 0);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].caption, "Unrecoverable Error");
  EXPECT_EQ(ui->boxes[0].text, "This TOLVAR32.DLL only runs on Windows NT or 95");
  EXPECT_EQ(ui->boxes[0].style, static_cast<UINT>(MB_ICONWARNING | MB_OK));
}

TEST_F(TaskTest, VersionClassDecidesConsoleMode) {
  struct row {
    uint8_t top_byte;
    int version_class;
  } rows[] = {{4, 5}, {5, 5}, {6, 6}, {7, 7}, {192, 7}, {0, 0}, {3, 0}, {8, 0}, {191, 0}};
  // The low bits 0x1234 are filler showing that only the top byte decides: 4 and 5 give class 5, 7
  // and 192 give class 7, and 8 or 191 give 0.
  for (const row &r : rows) EXPECT_EQ(version_class_of(uint32_t{r.top_byte} << 24 | 0x1234u), r.version_class);

  struct init {
    DWORD version;
    HWND window;
    // In the class 5 and 7 rows the old value is the opposite of the expected one, so a start that
    // left it alone would fail. The class 6 rows begin with the value those classes would have
    // changed.
    int32_t console_before, console_after;
  } inits[] = {
      {class5_version, nullptr, 0, 1}, {class5_version, fake_window(), 1, 0}, {0xC0000004u, nullptr, 0, 1},
      {class6_version, nullptr, 0, 0}, {class6_version, fake_window(), 1, 1}, // other classes keep the old value
  };
  for (const init &i : inits) {
    reset();
    // Set after reset, which clears the mode, and before start, which may decide it anew.
    rpc_current_task->console_mode = i.console_before;
    ASSERT_EQ(start(i.window, i.version), 1);
    EXPECT_EQ(rpc_current_task->console_mode, i.console_after) << std::hex << i.version;
    EXPECT_EQ(rpc_current_task->app_window, i.window);
  }
}

// The rows run in order on one task and build on each other: code 25 reads 1024, code 26 refuses
// 1000 and takes 4096, then code 25 reads 4096. Inserting or moving a row can change later
// answers.
TEST_F(TaskTest, ControlCodes) {
  ASSERT_EQ(start(), 1);
  rpc_task *task = rpc_current_task;
  struct row {
    int32_t code, argument, result;
  } rows[] = {
      {1, 0, 1},     {2, 7, 1},     {3, 0, 1},       {4, 0, 1},      {10, 99, 0},   {10, -5, 0},   {10, 100, 1},
      {12, 0, 101},  {22, 0, 1},    {23, 0x4321, 1}, {24, -7, 1},    {25, 0, 1024}, {26, 1000, 0}, {26, 4096, 1},
      {25, 0, 4096}, {128, 0, 1},   {256, 0, 1},     {0, 0, 0},      {31, 1, 1},    {31, 0, 1},    {5, 0, 0},
      {129, 0, 0},   {0x181, 0, 0}, {-1, 0, 0},      {100000, 0, 0},
  };
  // Codes 129 and 0x181 are code 1 with the bits 0x80 and 0x100 added. They answer 0, although the
  // same bits may be joined to the initialising codes tested below.
  for (const row &r : rows) EXPECT_EQ(RPCControl(r.code, r.argument), r.result) << r.code << " " << r.argument;
  // Code 10 refused 99 and -5 and took 100, so a refused value leaves no trace in the task.
  EXPECT_EQ(task->record_buffer_size, 100);
  EXPECT_EQ(task->app_window, fake_window(0x4321));
  EXPECT_EQ(task->pmap_timeout, -7); // sign-extended
  EXPECT_EQ(task->socket_table_size, 4096);
  EXPECT_EQ(getdtablesize(), 4096);
  EXPECT_EQ(task->silent, 0);
  EXPECT_EQ(task->standard_auth_reasons, 0);
  // An argument of 5 is stored as 1: the field keeps only whether the argument was nonzero.
  EXPECT_EQ(RPCControl(31, 5), 1);
  EXPECT_EQ(task->standard_auth_reasons, 1);
  RPCControl(31, 0);
  EXPECT_EQ(RPCControl(128, 0), 1);
  EXPECT_EQ(task->silent, 1);

  // Once the server's socket set exists its size is fixed.
  int dummy_set;
  // The address of an int stands for the set, so only its being non-null may matter. It is taken
  // out again below, before teardown could meet a pointer into this function's stack.
  task->socket_set = reinterpret_cast<struct socket_set *>(&dummy_set);
  EXPECT_EQ(RPCControl(26, 8192), 0);
  task->socket_set = nullptr;
  EXPECT_EQ(task->socket_table_size, 4096);

  // A nested initialisation puts the portmapper time-out back only.
  EXPECT_EQ(RPCControl(24, 10), 1);
  // The count goes to 2 here; the time-out returns from 10 to 60 while table size and window keep
  // what the codes above gave them.
  EXPECT_EQ(RPCInit(nullptr), 1);
  EXPECT_EQ(task->pmap_timeout, 60);
  EXPECT_EQ(task->socket_table_size, 4096);
  EXPECT_EQ(task->app_window, fake_window(0x4321));
}

// Bit 0x80 starts the task silent and stores 0x80 itself, where the separate code 128 stores 1.
// With both bits set, as in the third row, 0x80 prevails over 0x100.
TEST_F(TaskTest, InitialisingCodes) {
  struct row {
    int32_t code, argument;
    int16_t silent;
    HWND window;
  } rows[] = {
      {101 | 0x80, 0x55, 0x80, fake_window(0x55)},
      {100 | 0x100, 0x66, 0, fake_window(0x66)},
      {103 | 0x80 | 0x100, 0x77, 0x80, nullptr}, // the argument names a socket library
      {103, 0x77, 0, nullptr},
  };
  for (const row &r : rows) {
    reset();
    rpc_current_task->silent = 0;
    // Set by hand because these codes initialise the library themselves, without the fixture's
    // start.
    fixed_version = class5_version;
    os::calls.GetVersion = answer_version;
    ASSERT_EQ(RPCControl(r.code, r.argument), 1) << r.code;
    EXPECT_EQ(rpc_current_task->init_count, 1);
    EXPECT_EQ(rpc_current_task->silent, r.silent);
    EXPECT_EQ(rpc_current_task->app_window, r.window);
    EXPECT_EQ(rpc_current_task->pmap_timeout, 60);
  }
  // Started silent: nothing is shown until reports are turned back on.
  reset();
  ASSERT_EQ(RPCControl(101 | 0x80, 0x55), 1);
  qk_errorMsg("caption", "hidden");
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_EQ(RPCControl(256, 0), 1);
  qk_errorMsg("caption", "shown");
  // Exactly one box: the message sent while silent was dropped, not kept for later.
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].text, "shown");
}

TEST_F(TaskTest, LastExitCancelsTheBlockingCallAndDestroysTheHiddenWindow) {
  fake_service::install();
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(RPCInit(nullptr), 1);
  // Static so that the captureless lambdas can use them, and assigned separately below because a
  // static initialiser would run only once, even if the test is repeated.
  static bool blocking;
  static int cancel_result;
  static HWND destroyed;
  blocking = true;
  cancel_result = SOCKET_ERROR;
  destroyed = nullptr;
  os::calls.WSAIsBlocking = []() -> BOOL { return blocking; };
  os::calls.WSACancelBlockingCall = [] { return cancel_result; };
  os::calls.DestroyWindow = [](HWND w) -> BOOL {
    destroyed = w;
    return TRUE;
  };
  // A blocking call that cannot be cancelled stops the exit before it counts down, so the count
  // stays 2 and the caller can try again.
  EXPECT_EQ(RPCExit(), 0);
  EXPECT_EQ(rpc_current_task->init_count, 2);

  cancel_result = 0;
  EXPECT_EQ(RPCExit(), 1);
  blocking = false;
  rpc_current_task->hidden_window = fake_window(0x99);
  fake_service::cleanup_result = SOCKET_ERROR;
  EXPECT_EQ(RPCExit(), 0); // the stop failed, the count is down all the same
  EXPECT_EQ(rpc_current_task->init_count, 0);
  EXPECT_EQ(fake_service::cleanups, 1);
  EXPECT_EQ(destroyed, fake_window(0x99));
  EXPECT_EQ(rpc_current_task->hidden_window, nullptr);
}

TEST_F(TaskTest, WithoutATask) {
  ASSERT_EQ(start(), 1);
  // Recognisable values, so that an answer wrongly taken from the task would show while the global
  // pointer is null.
  rpc_current_task->last_error = 42;
  rpc_current_task->createerr.status = RPC_STAT_UNKNOWN_HOST;
  rpc_task *saved = rpc_current_task;
  rpc_current_task = nullptr;

  EXPECT_EQ(RPCExit(), 0);
  // Code 26 accepts 4096 when a task exists, so its 0 here comes from the missing task and not
  // from the argument.
  for (int32_t code : {1, 10, 12, 21, 22, 23, 24, 25, 26, 128, 256}) EXPECT_EQ(RPCControl(code, 4096), 0) << code;
  EXPECT_EQ(RPCGetLastError(), 0);
  // There is nowhere to keep the 7; the task still reads 42 once it is back.
  RPCSetLastError(7);
  EXPECT_EQ(getdtablesize(), 1024);
  rpc_createerr *fallback = get_rpc_createerr();
  ASSERT_NE(fallback, nullptr);
  EXPECT_NE(fallback, &saved->createerr);
  EXPECT_EQ(fallback->status, RPC_STAT_SUCCESS);
  EXPECT_EQ(qk_errorMsg("caption", "text"), 0);
  EXPECT_TRUE(ui->boxes.empty());

  // Must be put back before the test ends, since the fixture's reset skips its work when there is
  // no task.
  rpc_current_task = saved;
  EXPECT_EQ(RPCGetLastError(), 42);
  RPCSetLastError(-3);
  EXPECT_EQ(RPCGetLastError(), -3);
  EXPECT_EQ(get_rpc_createerr(), &saved->createerr);
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_UNKNOWN_HOST);
  // The task outlives the test and reset does not clear this field, so the error is removed by
  // hand.
  saved->createerr = rpc_createerr{};
}

TEST_F(TaskTest, LibraryLockIsRecursiveOnceSwitchedOn) {
  EXPECT_EQ(svc_lock_control(22), 1); // both do nothing while the mode is off
  EXPECT_EQ(svc_lock_control(23), 1);
  EXPECT_EQ(svc_lock_control(99), 1);
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(RPCControl(20, 0), 1);
  EXPECT_EQ(RPCControl(20, 0), 1); // a second switch leaves the section alone
  EXPECT_EQ(RPCControl(21, 0), 1);
  EXPECT_EQ(svc_lock_control(21), 1);
  EXPECT_TRUE(rpc_multithreaded_mode()); // the library's own reading of code 21
  rpc_task *task = rpc_current_task;
  rpc_current_task = nullptr;
  EXPECT_FALSE(rpc_multithreaded_mode()) << "like code 21, false without a task";
  rpc_current_task = task;

  static std::atomic<bool> other_entered;
  other_entered = false;
  // Entered twice without blocking, which is the recursion under test; the other thread gets in
  // only after two matching leaves.
  svc_lock_control(22);
  svc_lock_control(22);
  std::thread other([] {
    svc_lock_control(22);
    other_entered = true;
    svc_lock_control(23);
  });
  // Gives the other thread time to reach the lock. If it is slow to start, the flag is simply
  // still false, so the check does not fail for that.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(other_entered);
  svc_lock_control(23);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(other_entered); // still held once
  svc_lock_control(23);
  // Joined only after the second leave, since the thread would otherwise still wait for the lock
  // and the join would not return. After it the flag is final and needs no sleep.
  other.join();
  EXPECT_TRUE(other_entered);
}

} // namespace
} // namespace runtime_test
