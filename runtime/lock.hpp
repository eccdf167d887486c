// The library lock and the server's multithreaded mode.
#pragma once

#include <cstdint>

#include "platform/os.hpp"

namespace tolvar {

// The codes of svc_lock_control.
enum svc_lock_code : int32_t {
  SVC_LOCK_MULTITHREADED = 20,    // switch the multithreaded mode on for good, readying the lock
  SVC_LOCK_IS_MULTITHREADED = 21, // answer whether the mode is on
  SVC_LOCK_TAKE = 22,             // take the lock; nothing while the mode is off
  SVC_LOCK_RELEASE = 23,          // release it; nothing while the mode is off
};

// The library lock by code (above). Answers 1 except for
// SVC_LOCK_IS_MULTITHREADED; other codes do nothing. The lock is recursive.
// Any thread.
int32_t svc_lock_control(int32_t code);

// Whether the library serves in the multithreaded mode: the library's own
// reading of RPC_CONTROL_IS_MULTITHREADED, which is false without a task.
bool rpc_multithreaded_mode();

// Thin wrappers over the platform's critical sections.
void rpc_initialize_lock(os::CRITICAL_SECTION *section);
void rpc_enter_lock(os::CRITICAL_SECTION *section);
void rpc_leave_lock(os::CRITICAL_SECTION *section);

} // namespace tolvar
