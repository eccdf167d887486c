// Kernel services: version, clock, process, critical sections, threads and
// the C runtime heap.
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/backend.hpp"

namespace tolvar::os {

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "a mutex fits a critical section");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "and is aligned for it");

pthread_mutex_t *mutex_of(CRITICAL_SECTION *section) { return reinterpret_cast<pthread_mutex_t *>(section->opaque); }

// A thread handle: owns the thread until CloseHandle detaches it.
struct thread_handle {
  static constexpr uint32_t tag = 0x54485244; // "THRD"
  uint32_t magic = tag;
  pthread_t thread{};
};

// What the new thread runs; it owns this record, since the handle may be
// closed before the thread starts.
struct thread_start_record {
  thread_start start;
  void *argument;
  DWORD id;
};

// The calling thread's id: the one beginthreadex reported, or a new one for
// threads it did not start (0 until asked).
thread_local DWORD this_thread_id = 0;

void *run_thread(void *p) {
  const thread_start_record record = *static_cast<thread_start_record *>(p);
  delete static_cast<thread_start_record *>(p);
  this_thread_id = record.id;
  return reinterpret_cast<void *>(static_cast<uintptr_t>(record.start(record.argument)));
}

thread_handle *as_thread(HANDLE handle) {
  auto *h = static_cast<thread_handle *>(handle);
  return h != nullptr && h->magic == thread_handle::tag ? h : nullptr;
}

std::atomic<unsigned> next_thread_id{1};

// An event handle: set or not, and whether a wait that sees it set resets it.
// The state is a futex word, so that setting an event nobody waits on costs
// no system call and a wait that is woken takes no lock afterwards.
struct event_handle {
  static constexpr uint32_t tag = 0x45564E54; // "EVNT"
  uint32_t magic = tag;
  bool manual_reset = false;
  std::atomic<uint32_t> set{0};
  std::atomic<uint32_t> waiters{0};
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "an atomic word is a futex word");

// Sleeps while *word is expected, until woken or the monotonic deadline
// (null: none) has passed.
void futex_wait(std::atomic<uint32_t> *word, uint32_t expected, const timespec *deadline) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(std::atomic<uint32_t> *word, int count) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

event_handle *as_event(HANDLE handle) {
  auto *h = static_cast<event_handle *>(handle);
  return h != nullptr && h->magic == event_handle::tag ? h : nullptr;
}

} // namespace

// The library's own module: a fixed handle that the dialog box recognises.
HMODULE library_module() { return reinterpret_cast<HMODULE>(uintptr_t{0x10000000}); }

namespace {

// Whether the object holding address defines no symbol versions at all, as
// a sanitizer's runtime does.
bool in_unversioned_object(void *address) {
  Dl_info info;
  link_map *object = nullptr;
  if (!::dladdr1(address, &info, reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) || !object) return false;
  for (const ElfW(Dyn) *entry = object->l_ld; entry->d_tag != DT_NULL; ++entry)
    if (entry->d_tag == DT_VERDEF) return false;
  return true;
}

} // namespace

// The library binds its own calls locally, so the dynamic linker is asked
// what it gives a program's reference to name in the library's version
// node: the first definition in the lookup order that is in that node (the
// library's own, or a program's PLT entry), or that carries no version
// (an interceptor), but never another library's versioned namesake.
void (*exported_function(const char *name))() {
  void *found = ::dlsym(RTLD_DEFAULT, name);
  if (!found || !in_unversioned_object(found)) found = ::dlvsym(RTLD_DEFAULT, name, TOLVAR_VERSION_NODE);
  return reinterpret_cast<void (*)()>(found);
}

// The effective user and group and up to max_groups supplementary groups.
bool unix_identity(uint32_t *uid, uint32_t *gid, uint32_t *groups, int *group_count, int max_groups) {
  *uid = static_cast<uint32_t>(::geteuid());
  *gid = static_cast<uint32_t>(::getegid());
  int count = ::getgroups(0, nullptr);
  if (count < 0) count = 0;
  std::vector<gid_t> all(static_cast<size_t>(count));
  count = count ? ::getgroups(count, all.data()) : 0;
  if (count < 0) count = 0;
  int n = 0;
  for (int i = 0; i < count && n < max_groups; ++i) groups[n++] = static_cast<uint32_t>(all[static_cast<size_t>(i)]);
  *group_count = n;
  return true;
}

namespace posix {

// Windows NT 4.0, build 1381 (0x0565): an NT system of version class 5.
DWORD GetVersion() { return 0x05650004; }

// The current UTC time with milliseconds.
void GetSystemTime(SYSTEMTIME *time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts;
  gmtime_r(&now.tv_sec, &parts);
  time->wYear = static_cast<WORD>(parts.tm_year + 1900);
  time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  time->wDay = static_cast<WORD>(parts.tm_mday);
  time->wHour = static_cast<WORD>(parts.tm_hour);
  time->wMinute = static_cast<WORD>(parts.tm_min);
  time->wSecond = static_cast<WORD>(parts.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1'000'000);
}

// The process id; never fails.
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// A recursive mutex placed in the section's storage.
void InitializeCriticalSection(CRITICAL_SECTION *section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex_of(section), &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// The section must have been initialised; entering is recursive for the
// owning thread, and each enter needs its leave.
void EnterCriticalSection(CRITICAL_SECTION *section) { pthread_mutex_lock(mutex_of(section)); }
void LeaveCriticalSection(CRITICAL_SECTION *section) { pthread_mutex_unlock(mutex_of(section)); }
void DeleteCriticalSection(CRITICAL_SECTION *section) { pthread_mutex_destroy(mutex_of(section)); }

// Starts a thread running start(argument), default stack. Answers its handle
// (release it with CloseHandle) and its id, or 0 with errno set (EINVAL for
// creation flags, which are not supported).
uintptr_t beginthreadex(thread_start start, void *argument, unsigned flags, unsigned *thread_id) {
  if (thread_id) *thread_id = 0;
  if (start == nullptr || flags != 0) {
    errno = EINVAL;
    return 0;
  }
  auto *h = new (std::nothrow) thread_handle;
  auto *record = new (std::nothrow) thread_start_record{start, argument, next_thread_id.fetch_add(1)};
  if (h == nullptr || record == nullptr) {
    delete h;
    delete record;
    errno = ENOMEM;
    return 0;
  }
  const DWORD id = record->id;
  if (const int rc = pthread_create(&h->thread, nullptr, run_thread, record); rc != 0) {
    delete h;
    delete record;
    errno = rc;
    return 0;
  }
  if (thread_id) *thread_id = id;
  return reinterpret_cast<uintptr_t>(h);
}

// Threads keep the scheduler's priority: lowering is accepted and does
// nothing. FALSE for a handle that is not a thread.
BOOL SetThreadPriority(HANDLE thread, int) { return as_thread(thread) ? TRUE : FALSE; }

// Releases a thread handle (the thread runs on, detached) or an event.
BOOL CloseHandle(HANDLE handle) {
  if (event_handle *e = as_event(handle)) {
    e->magic = 0;
    delete e;
    return TRUE;
  }
  thread_handle *h = as_thread(handle);
  if (h == nullptr) return FALSE;
  h->magic = 0;
  pthread_detach(h->thread);
  delete h;
  return TRUE;
}

// Suspends the calling thread for at least the given time, resuming after
// signals; runs no blocking hook.
void Sleep(DWORD milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

// Unnamed events only; a name fails with 0.
HANDLE CreateEventA(void *, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  if (name != nullptr) return nullptr;
  auto *e = new (std::nothrow) event_handle;
  if (e == nullptr) return nullptr;
  e->manual_reset = manual_reset != FALSE;
  e->set.store(initial_state != FALSE);
  return e;
}

// A waiter counts itself before it looks at the state, and a setter sets
// the state before it looks at the count: one of them sees the other.
BOOL SetEvent(HANDLE event) {
  event_handle *e = as_event(event);
  if (e == nullptr) return FALSE;
  if (e->set.exchange(1) == 0 && e->waiters.load() != 0) futex_wake(&e->set, e->manual_reset ? INT_MAX : 1);
  return TRUE;
}

// Events only: 0xFFFFFFFF (failed) for any other handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  event_handle *e = as_event(handle);
  if (e == nullptr) return 0xFFFFFFFF;
  const auto take = [e] {
    if (e->manual_reset) return e->set.load() != 0;
    uint32_t was = 1;
    return e->set.compare_exchange_strong(was, 0);
  };
  timespec deadline;
  if (milliseconds != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
      ++deadline.tv_sec;
      deadline.tv_nsec -= 1'000'000'000;
    }
  }
  for (;;) {
    if (take()) return WAIT_OBJECT_0;
    ++e->waiters;
    if (e->set.load() == 0) futex_wait(&e->set, 0, milliseconds == INFINITE ? nullptr : &deadline);
    --e->waiters;
    if (take()) return WAIT_OBJECT_0;
    if (milliseconds != INFINITE) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
        return WAIT_TIMEOUT;
    }
  }
}

DWORD GetTickCount() { return tick_count(); }

DWORD GetCurrentThreadId() {
  if (this_thread_id == 0) this_thread_id = next_thread_id.fetch_add(1);
  return this_thread_id;
}

DWORD tick_count() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

void *calloc(size_t count, size_t size) { return std::calloc(count, size); }
void *malloc(size_t size) { return std::malloc(size); }
void *realloc(void *block, size_t size) { return std::realloc(block, size); }
void free(void *block) { std::free(block); }

} // namespace posix
} // namespace tolvar::os
