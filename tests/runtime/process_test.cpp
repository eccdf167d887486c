// The decoded-object heap and the request-thread starter.
#include "runtime_fixture.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/memory.hpp"
#include "runtime/thread.hpp"

namespace runtime_test {
namespace {

using ProcessTest = RuntimeTest;

// A product that fits reaches the heap and comes back cleared, 25 * 4 giving the 100 bytes checked
// here; a product too large for 32 bits must be refused before the heap is asked.
TEST_F(ProcessTest, CallocIsZeroFilledAndRefusesOverflow) {
  auto *block = static_cast<unsigned char *>(rpc_calloc(25, 4));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], 0);
  rpc_free(block);
  rpc_free(nullptr);

  static int heap_calls;
  heap_calls = 0;
  // Counting the calls tells the two kinds of refusal apart, since both answer null. The lambda
  // can capture nothing, being stored as a plain function pointer, hence the static counter.
  os::calls.calloc = [](size_t, size_t) -> void * {
    ++heap_calls;
    return nullptr;
  };
  EXPECT_EQ(rpc_calloc(0x10000, 0x10000), nullptr); // 2^32 bytes
  // In 32 bits this product would wrap to 0xFFFFFFFE, and the one above to 0.
  EXPECT_EQ(rpc_calloc(0xFFFFFFFFu, 2), nullptr);
  EXPECT_EQ(heap_calls, 0);
  EXPECT_EQ(rpc_calloc(1, 8), nullptr); // the heap's own refusal
  EXPECT_EQ(heap_calls, 1);
}

// Written by the new thread and polled by the test, so it has to be atomic.
std::atomic<int> thread_ran;
unsigned TOLVAR_CALLBACK thread_body(void *argument) {
  thread_ran = *static_cast<int *>(argument);
  return 0;
}

struct priority_probe {
  static inline int calls, priority;
  static void install() {
    calls = 0;
    // No Windows thread priority has this value, so it shows up if the call never comes.
    priority = 99;
    os::calls.SetThreadPriority = [](HANDLE thread, int p) -> BOOL {
      ++calls;
      priority = p;
      // The real call still runs, so the handle must be a live thread's.
      return os::default_calls().SetThreadPriority(thread, p);
    };
  }
};

TEST_F(ProcessTest, ThreadsStartBelowNormalPriority) {
  priority_probe::install();
  thread_ran = 0;
  int argument = 7;
  unsigned id = 0;
  HANDLE thread = qk_create_thread(thread_body, &argument, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // Waits at most 500 * 10 ms. The thread reads argument from this stack frame, so the test has to
  // see its result before going on.
  for (int i = 0; i < 500 && thread_ran == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(thread_ran, 7);
  EXPECT_EQ(priority_probe::calls, 1);
  EXPECT_EQ(priority_probe::priority, -1); // below normal
  os::CloseHandle(thread);

  // A failed start that still writes an identifier: the starter has to clear it to 0 itself, and
  // must not set a priority without a thread.
  os::calls.beginthreadex = [](os::thread_start, void *, unsigned, unsigned *id_out) -> uintptr_t {
    *id_out = 1234;
    return 0;
  };
  priority_probe::install();
  id = 55;
  EXPECT_EQ(qk_create_thread(thread_body, &argument, 0, &id), nullptr);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(priority_probe::calls, 0);
}

} // namespace
} // namespace runtime_test
