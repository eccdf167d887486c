// Threads of the library (the multithreaded server's request threads).
#pragma once

#include "tolvar/platform.h"

// Starts start(argument) on a new thread at below-normal priority, through
// the C runtime's thread start. Stores the thread id (0 on failure) in
// *thread_id when it is not null and answers the thread's handle, which the
// caller closes, or 0.
HANDLE qk_create_thread(unsigned(TOLVAR_CALLBACK *start)(void *), void *argument, unsigned flags, unsigned *thread_id);
