// Request threads of the multithreaded server.
#include "runtime/thread.hpp"

#include "platform/os.hpp"

using namespace tolvar;
using namespace tolvar::os;

HANDLE qk_create_thread(unsigned(TOLVAR_CALLBACK *start)(void *), void *argument, unsigned flags, unsigned *thread_id) {
  // Collected locally so that a null thread_id never reaches the thread start.
  unsigned id = 0;
  uintptr_t thread = os::beginthreadex(start, argument, flags, &id);
  // The priority needs the handle, so unless flags create the thread suspended, start may already
  // be running before it is lowered.
  if (thread != 0)
    os::SetThreadPriority(reinterpret_cast<HANDLE>(thread), THREAD_PRIORITY_BELOW_NORMAL);
  else
    id = 0;
  if (thread_id != nullptr) *thread_id = id;
  return reinterpret_cast<HANDLE>(thread);
}
