// Request threads that wait for work. At most parked_limit threads wait at
// once; one that waits idle_wait_ms without work ends. Waiting threads are
// taken newest first, so under a light load the same few stay busy and the
// others end.
#include "server/request_threads.hpp"

#include <cerrno>

#include "platform/os.hpp"
#include "runtime/thread.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

constexpr int parked_limit = 64;
constexpr DWORD idle_wait_ms = 5000;

struct request_thread {
  HANDLE wake; // set when work was given; null: the thread does not wait
  request_work work;
  void *argument;
  request_thread *next; // while waiting
};

struct waiting_threads {
  os::CRITICAL_SECTION lock;
  request_thread *top = nullptr;
  int count = 0;
};

waiting_threads &waiting() {
  static waiting_threads w;
  static const bool ready = (os::InitializeCriticalSection(&w.lock), true);
  (void)ready;
  return w;
}

struct held {
  os::CRITICAL_SECTION &section;
  explicit held(os::CRITICAL_SECTION &s) : section(s) { os::EnterCriticalSection(&section); }
  ~held() { os::LeaveCriticalSection(&section); }
};

BOOL TOLVAR_CALLBACK any_window(HWND, LPARAM param) {
  *reinterpret_cast<bool *>(param) = true;
  return FALSE;
}

// Windows die with the thread that made them; a thread that owns some
// cannot give the next call a clean start.
bool owns_windows() {
  bool found = false;
  os::EnumThreadWindows(os::GetCurrentThreadId(), any_window, reinterpret_cast<LPARAM>(&found));
  return found;
}

// What a call may have left on the thread: messages for it, a blocking
// hook of the call's own, a socket error.
void clear_thread_state() {
  MSG message;
  while (os::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  os::WSAUnhookBlockingHook();
  os::WSASetLastError(0);
  errno = 0;
}

void take(request_thread *self) {
  waiting_threads &w = waiting();
  for (request_thread **link = &w.top; *link; link = &(*link)->next)
    if (*link == self) {
      *link = self->next;
      --w.count;
      return;
    }
}

// Waits for the next work: false when the thread should end instead.
bool wait_for_work(request_thread *self) {
  waiting_threads &w = waiting();
  {
    held hold(w.lock);
    if (w.count >= parked_limit) return false;
    self->next = w.top;
    w.top = self;
    ++w.count;
  }
  if (os::WaitForSingleObject(self->wake, idle_wait_ms) == os::WAIT_OBJECT_0) return true;
  {
    held hold(w.lock);
    for (request_thread *t = w.top; t; t = t->next)
      if (t == self) {
        take(self);
        return false;
      }
  }
  // taken just as the wait ended: the work is on its way
  os::WaitForSingleObject(self->wake, os::INFINITE);
  return true;
}

unsigned TOLVAR_CALLBACK thread_main(void *argument) {
  auto *self = static_cast<request_thread *>(argument);
  for (;;) {
    self->work(self->argument);
    if (!self->wake || owns_windows()) break;
    clear_thread_state();
    if (!wait_for_work(self)) break;
  }
  if (self->wake) os::CloseHandle(self->wake);
  os::free(self);
  return 0;
}

} // namespace

bool run_on_request_thread(request_work work, void *argument) {
  waiting_threads &w = waiting();
  request_thread *thread;
  {
    held hold(w.lock);
    thread = w.top;
    if (thread) {
      w.top = thread->next;
      --w.count;
    }
  }
  if (thread) {
    thread->work = work;
    thread->argument = argument;
    os::SetEvent(thread->wake);
    return true;
  }
  thread = static_cast<request_thread *>(os::calloc(1, sizeof(request_thread)));
  if (!thread) return false;
  // without an event the thread still serves its call, and then ends
  thread->wake = os::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  thread->work = work;
  thread->argument = argument;
  unsigned id = 0;
  HANDLE handle = qk_create_thread(thread_main, thread, 0, &id);
  if (id == 0) {
    if (thread->wake) os::CloseHandle(thread->wake);
    os::free(thread);
    return false;
  }
  if (handle) os::CloseHandle(handle);
  return true;
}

int request_threads_waiting() {
  waiting_threads &w = waiting();
  held hold(w.lock);
  return w.count;
}

} // namespace tolvar::server
