// Request threads that wait for work. At most parked_limit threads wait at
// once; one that waits idle_wait_ms without work ends. Waiting threads are
// taken newest first, so under a light load the same few stay busy and the
// others end. At most the task's request_thread_limit threads live at once:
// work beyond them waits, on the giver's thread, for one to be free.
#include "server/request_threads.hpp"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "platform/os.hpp"
#include "runtime/socket_error.hpp"
#include "runtime/task.hpp"
#include "runtime/thread.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

constexpr int parked_limit = 64;
constexpr DWORD idle_wait_ms = 5000;

// A thread that has just finished looks for the next call for this long
// before it sleeps: under a steady load the next call comes sooner, and
// finding it costs neither thread a system call or a switch.
constexpr auto spin_before_sleep = std::chrono::microseconds(50);

// Threads that spin take processors from the loop and the callers: at most
// half the processors' worth spin at once, the others sleep at once.
std::atomic<int> spinning{0};
const int spin_limit = [] {
  int processors = int(std::thread::hardware_concurrency());
  return processors >= 4 ? processors / 2 : 1;
}();

// How long a giver at the bound sleeps before it looks again, should a
// wake be missed.
constexpr DWORD recheck_ms = 50;

struct request_thread {
  HANDLE wake; // set when work was given to a sleeping thread; null: the thread does not wait
  request_work work;
  void *argument;
  request_thread *next; // while waiting
  // Work was given: set after work and argument. The giver sets the event
  // only when it sees the thread sleeping, and the thread looks at given
  // again after it says it sleeps, so one of them sees the other.
  std::atomic<bool> given{false};
  std::atomic<bool> sleeping{false};
  // The giver is done with this record: set after its last look at it. A
  // thread that was given work waits for it before it runs the work, since
  // the work may end the thread and free the record under the giver.
  std::atomic<bool> released{false};
};

struct waiting_threads {
  os::CRITICAL_SECTION lock;
  request_thread *top = nullptr;
  int count = 0;
  int live = 0;                 // request threads, busy or waiting
  int givers_waiting = 0;       // givers waiting for a thread to be free
  HANDLE thread_free = nullptr; // set when a thread waits or ends while givers wait
};

waiting_threads &waiting() {
  static waiting_threads w;
  static const bool ready =
      (os::InitializeCriticalSection(&w.lock), w.thread_free = os::CreateEventA(nullptr, FALSE, FALSE, nullptr), true);
  (void)ready;
  return w;
}

int thread_limit() {
  rpc_task *task = rpc_current_task;
  return task && task->request_thread_limit > 0 ? task->request_thread_limit : default_request_thread_limit;
}

// Tells a giver at the bound that a thread is free; the caller held the
// lock when it read givers.
void tell_givers(int givers) {
  if (givers > 0 && waiting().thread_free) os::SetEvent(waiting().thread_free);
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
  set_program_errno(0);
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

bool given_within(request_thread *self, std::chrono::steady_clock::duration spin) {
  if (spinning.fetch_add(1) >= spin_limit) {
    --spinning;
    return self->given.load();
  }
  auto until = std::chrono::steady_clock::now() + spin;
  bool given = true;
  while (!self->given.load())
    if (std::chrono::steady_clock::now() >= until) {
      given = false;
      break;
    }
  --spinning;
  return given;
}

// Sleeps until work is given; false when idle_wait_ms passed first.
bool sleep_for_work(request_thread *self, DWORD wait_ms) {
  self->sleeping.store(true);
  bool given = true;
  // an event left set by work that was found while spinning wakes once for nothing
  while (!self->given.load())
    if (os::WaitForSingleObject(self->wake, wait_ms) != os::WAIT_OBJECT_0 && !self->given.load()) {
      given = false;
      break;
    }
  self->sleeping.store(false);
  return given;
}

// Takes the work that was given, once its giver has let go of the record.
// The giver may have been preempted by this very thread's wake on its own
// processor: spinning would then hold it off for a whole time slice, so the
// wait yields.
bool received(request_thread *self) {
  if (!self->given.exchange(false)) return false;
  while (!self->released.exchange(false)) std::this_thread::yield();
  return true;
}

// Waits for the next work: false when the thread should end instead.
bool wait_for_work(request_thread *self) {
  waiting_threads &w = waiting();
  int givers;
  {
    held hold(w.lock);
    if (w.count >= parked_limit) return false;
    self->next = w.top;
    w.top = self;
    ++w.count;
    givers = w.givers_waiting;
  }
  tell_givers(givers);
  if (given_within(self, spin_before_sleep) || sleep_for_work(self, idle_wait_ms)) return received(self);
  {
    held hold(w.lock);
    for (request_thread *t = w.top; t; t = t->next)
      if (t == self) {
        take(self);
        return false;
      }
  }
  // taken just as the wait ended: the work is on its way
  sleep_for_work(self, os::INFINITE);
  return received(self);
}

void thread_ended() {
  waiting_threads &w = waiting();
  int givers;
  {
    held hold(w.lock);
    --w.live;
    givers = w.givers_waiting;
  }
  tell_givers(givers);
}

// A waiting thread, or room for a new one (counted as live): false when
// every thread the bound allows is busy, and the giver has been counted
// among those that wait for one.
bool take_thread(request_thread **thread) {
  waiting_threads &w = waiting();
  held hold(w.lock);
  *thread = w.top;
  if (*thread) {
    w.top = (*thread)->next;
    --w.count;
    return true;
  }
  if (w.live < thread_limit()) {
    ++w.live;
    return true;
  }
  ++w.givers_waiting;
  return false;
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
  self->~request_thread();
  os::free(self);
  thread_ended();
  return 0;
}

} // namespace

// At the bound the giver (the loop's thread) waits here, so the calls behind
// stay where they are (datagrams in the socket's buffer, connections
// unread) and are taken in their order once a thread is free.
bool run_on_request_thread(request_work work, void *argument) {
  waiting_threads &w = waiting();
  request_thread *thread;
  while (!take_thread(&thread)) {
    if (w.thread_free)
      os::WaitForSingleObject(w.thread_free, recheck_ms);
    else
      os::Sleep(1);
    held hold(w.lock);
    --w.givers_waiting;
  }
  if (thread) {
    thread->work = work;
    thread->argument = argument;
    thread->given.store(true);
    if (thread->sleeping.load()) os::SetEvent(thread->wake);
    thread->released.store(true);
    return true;
  }
  void *block = os::calloc(1, sizeof(request_thread));
  if (!block) {
    thread_ended();
    return false;
  }
  thread = new (block) request_thread;
  // without an event the thread still serves its call, and then ends
  thread->wake = os::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  thread->work = work;
  thread->argument = argument;
  unsigned id = 0;
  HANDLE handle = qk_create_thread(thread_main, thread, 0, &id);
  if (id == 0) {
    if (thread->wake) os::CloseHandle(thread->wake);
    thread->~request_thread();
    os::free(thread);
    thread_ended();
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

int request_threads_live() {
  waiting_threads &w = waiting();
  held hold(w.lock);
  return w.live;
}

} // namespace tolvar::server
