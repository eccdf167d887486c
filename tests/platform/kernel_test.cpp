// Kernel services: version, clock, critical sections, threads.
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "tests/platform/platform_test.hpp"

namespace tolvar::test {
namespace {

// Checks the kernel services one by one: version, clock, critical sections, threads, events, ticks
// and process identity. The tests for version and identity are skipped unless the POSIX backend is
// in use. Work on other threads is observed through atomics, either after a join or by polling
// with a limit, so a thread that never runs fails a test instead of blocking it.
TEST(Kernel, VersionIsAnNtSystemOfClassFive) {
  if (!posix_backend()) GTEST_SKIP() << "the real system answers its own version";
  const DWORD v = os::GetVersion();
  // In a GetVersion answer a clear top bit marks the NT line, and the lowest byte is the major
  // version.
  EXPECT_EQ(v & 0x80000000u, 0u);
  EXPECT_EQ(v >> 24, 5u);
  EXPECT_EQ(v & 0xFF, 4u);
}

TEST(Kernel, SystemTimeIsUtcNow) {
  os::SYSTEMTIME t;
  os::GetSystemTime(&t);
  const std::time_t now = std::time(nullptr);
  const std::tm *utc = std::gmtime(&now);
  // The C library counts years from 1900 and months from 0, so July is 6 in tm_mon and 7 in
  // wMonth.
  EXPECT_EQ(t.wYear, utc->tm_year + 1900);
  EXPECT_EQ(t.wMonth, utc->tm_mon + 1);
  EXPECT_LT(t.wMilliseconds, 1000);
  EXPECT_NE(os::GetCurrentProcessId(), 0u);
}

TEST(Kernel, CriticalSectionIsRecursive) {
  os::CRITICAL_SECTION section;
  os::InitializeCriticalSection(&section);
  os::EnterCriticalSection(&section);
  // A lock that is not recursive would stop this thread here. Two entries need two leaves before
  // the other thread can get in.
  os::EnterCriticalSection(&section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    os::EnterCriticalSection(&section);
    entered = true;
    os::LeaveCriticalSection(&section);
  });
  os::LeaveCriticalSection(&section);
  // Gives the other thread time to enter wrongly after the first leave.
  os::Sleep(50);
  EXPECT_FALSE(entered) << "still held once";
  os::LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  os::DeleteCriticalSection(&section);
}

std::atomic<int> thread_ran{0};

unsigned TOLVAR_CALLBACK thread_body(void *argument) {
  thread_ran = *static_cast<int *>(argument);
  return 0;
}

TEST(Kernel, ThreadsStartAndTheirHandlesClose) {
  // Static because the test polls for at most about 2 seconds and never joins; a late thread must
  // still find the argument.
  static int argument = 17;
  thread_ran = 0;
  unsigned id = 0;
  const uintptr_t h = os::beginthreadex(thread_body, &argument, 0, &id);
  ASSERT_NE(h, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(os::SetThreadPriority(reinterpret_cast<HANDLE>(h), os::THREAD_PRIORITY_BELOW_NORMAL));
  // Closing the handle does not end the thread, so its result is still awaited below.
  EXPECT_TRUE(os::CloseHandle(reinterpret_cast<HANDLE>(h)));
  for (int i = 0; i < 2000 && thread_ran == 0; ++i) os::Sleep(1);
  EXPECT_EQ(thread_ran, 17);
}

TEST(Kernel, AnAutoResetEventWakesOneWaitAndResets) {
  // The first FALSE asks for automatic reset, the second for an event that starts unset.
  HANDLE event = os::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(event, 20), os::WAIT_TIMEOUT);
  std::thread setter([event] {
    os::Sleep(30);
    os::SetEvent(event);
  });
  EXPECT_EQ(os::WaitForSingleObject(event, 5000), os::WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::WAIT_TIMEOUT) << "the wait reset it";
  EXPECT_TRUE(os::SetEvent(event));
  EXPECT_EQ(os::WaitForSingleObject(event, os::INFINITE), os::WAIT_OBJECT_0) << "set before the wait";
  EXPECT_TRUE(os::CloseHandle(event));
}

std::atomic<DWORD> seen{0};

unsigned TOLVAR_CALLBACK note_thread_id(void *) {
  seen = os::GetCurrentThreadId();
  return 0;
}

TEST(Kernel, ThreadIdsAndTicks) {
  const DWORD mine = os::GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(os::GetCurrentThreadId(), mine);
  unsigned id = 0;
  const uintptr_t h = os::beginthreadex(note_thread_id, nullptr, 0, &id);
  ASSERT_NE(h, 0u);
  os::CloseHandle(reinterpret_cast<HANDLE>(h));
  // Thread ids are not 0, so 0 in seen means that the thread has not reported yet.
  for (int i = 0; i < 2000 && seen == 0; ++i) os::Sleep(1);
  EXPECT_EQ(seen, id) << "a started thread knows the id it was reported with";
  EXPECT_NE(seen, mine);
  // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x54 is 100.
  const DWORD before = os::GetTickCount();
  os::Sleep(100);
  // the clock may tick in steps of 16 ms or so
  EXPECT_GE(os::GetTickCount() - before, 60u);
}

TEST(Kernel, IdentityOfTheProcess) {
  if (!posix_backend()) GTEST_SKIP() << "no such notion here";
  uint32_t uid, gid, groups[4];
  int count = -1;
  // The last argument matches the size of groups, and count starts at -1 so that a call which
  // leaves it unset fails.
  EXPECT_TRUE(os::unix_identity(&uid, &gid, groups, &count, 4));
  EXPECT_GE(count, 0);
  EXPECT_LE(count, 4);
}

} // namespace
} // namespace tolvar::test
