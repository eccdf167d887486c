// Transaction identifiers: a Park-Miller minimal-standard generator, seeded
// once per process, two steps per identifier so that all 32 bits vary.
#include "runtime/xid.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/os.hpp"

using namespace tolvar;

uint32_t xid_state = 0;

uint32_t xid_step(uint32_t x) {
  uint64_t product = static_cast<uint64_t>(x) * 16807u;
  uint32_t high = static_cast<uint32_t>(product >> 31);
  uint32_t low = static_cast<uint32_t>(product & 0x7FFFFFFFu);
  uint32_t r = low + high;
  if (r >= 0x80000000u) r -= 0x7FFFFFFFu;
  return r;
}

uint32_t xid_stir(uint32_t n) {
  while (n >= 0x7FFFFFFFu) n -= 0x7FFFFFFFu;
  if (n == 0) n = 0x31415926u;
  return xid_step(n);
}

namespace {

thread_local int seeding_thread_marker;

uint32_t low_word(uint64_t value) { return static_cast<uint32_t>(value); }
uint32_t high_word(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t address_word(const void *address) { return low_word(reinterpret_cast<uintptr_t>(address)); }

// Words that differ from run to run: the clocks below the millisecond, and
// where address-space layout put the stack, this code, its data, the C
// runtime and the thread's local storage.
void run_dependent_words(uint32_t words[11]) {
  int stack_marker = 0;
  uint64_t steady = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t wall = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  uintptr_t stack = reinterpret_cast<uintptr_t>(&stack_marker);
  words[10] = low_word(steady);
  words[9] = high_word(steady);
  words[8] = low_word(stack);
  words[7] = high_word(stack);
  words[6] = low_word(reinterpret_cast<uintptr_t>(&rpc_next_xid));
  words[5] = address_word(&xid_state);
  words[4] = low_word(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  words[3] = low_word(reinterpret_cast<uintptr_t>(os::default_calls().calloc));
  words[2] = low_word(wall);
  words[1] = address_word(&seeding_thread_marker);
  words[0] = low_word(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

uint32_t seeded_state() {
  os::SYSTEMTIME now{};
  os::GetSystemTime(&now);
  uint32_t state = 0;
  state = xid_stir(now.wYear * 512u + state + now.wMonth * 32u + now.wDay);
  state = xid_stir(now.wHour * (1u << 20) + state + now.wMinute * (1u << 15) + now.wSecond * (1u << 10) +
                   now.wMilliseconds);
  state = xid_stir(os::GetCurrentProcessId() + state);
  uint32_t words[11];
  run_dependent_words(words);
  for (int i = 10; i >= 0; --i) state = xid_stir(state + words[i]);
  return state;
}

} // namespace

uint32_t rpc_next_xid() {
  // Unlocked by design; the atomic view only keeps each access whole.
  std::atomic_ref<uint32_t> state(xid_state);
  uint32_t x = state.load(std::memory_order_relaxed);
  if (x == 0) x = seeded_state();
  uint32_t xid = xid_step(x);
  x = xid_step(xid);
  state.store(x, std::memory_order_relaxed);
  if (x & 1u) xid |= 0x80000000u;
  return xid;
}
