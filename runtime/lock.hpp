// The library lock and the server's multithreaded mode.
#pragma once

#include <cstdint>

#include "platform/os.hpp"

// Code 20 switches the multithreaded mode on for good (and readies the
// lock), 21 answers whether it is on, 22 takes the lock and 23 releases it
// (both do nothing while the mode is off). Answers 1 except for code 21.
// The lock is recursive. Any thread.
int32_t svc_lock_control(int32_t code);

// Thin wrappers over the platform's critical sections.
void rpc_initialize_lock(tolvar::os::CRITICAL_SECTION *section);
void rpc_enter_lock(tolvar::os::CRITICAL_SECTION *section);
void rpc_leave_lock(tolvar::os::CRITICAL_SECTION *section);
