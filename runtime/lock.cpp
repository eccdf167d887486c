// The library lock: idle until the multithreaded mode is switched on, then
// a recursive critical section around the server's shared socket set.
#include "runtime/lock.hpp"

#include <atomic>
#include <mutex>

#include "runtime/task.hpp"

namespace tolvar {
namespace {

os::CRITICAL_SECTION library_section;
std::once_flag section_ready;
// Read by request threads while the serving thread may switch it on.
std::atomic<int32_t> multithreaded{0};

} // namespace

void rpc_initialize_lock(os::CRITICAL_SECTION *section) { os::InitializeCriticalSection(section); }
void rpc_enter_lock(os::CRITICAL_SECTION *section) { os::EnterCriticalSection(section); }
void rpc_leave_lock(os::CRITICAL_SECTION *section) { os::LeaveCriticalSection(section); }

int32_t svc_lock_control(int32_t code) {
  switch (code) {
  case SVC_LOCK_MULTITHREADED:
    // Only the first switch readies the section: a later one may find it held.
    std::call_once(section_ready, [] { rpc_initialize_lock(&library_section); });
    multithreaded.store(1, std::memory_order_release);
    return 1;
  case SVC_LOCK_IS_MULTITHREADED:
    return multithreaded.load(std::memory_order_acquire);
  case SVC_LOCK_TAKE:
    if (multithreaded.load(std::memory_order_acquire)) rpc_enter_lock(&library_section);
    return 1;
  case SVC_LOCK_RELEASE:
    if (multithreaded.load(std::memory_order_acquire)) rpc_leave_lock(&library_section);
    return 1;
  default:
    return 1;
  }
}

bool rpc_multithreaded_mode() {
  return rpc_current_task != nullptr && multithreaded.load(std::memory_order_acquire) != 0;
}

} // namespace tolvar
