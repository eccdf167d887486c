// Blocking hooks, the cancel, and the one wait routine of every blocking
// socket call.
//
// With the platform's own hook the wait is a single poll over the sockets and
// the thread's message queue: a posted message is dispatched as soon as it
// arrives and the wait goes on, so a blocking call costs what the system call
// costs. With a hook of the application's, the wait runs in short slices and
// calls the hook between them until it answers 0, as Winsock does.
#include <cerrno>

#include <unistd.h>

#include "platform/posix/backend.hpp"

namespace tolvar::os::posix {
namespace {

// The slice between two rounds of an application's hook.
constexpr long hook_slice_ns = 5'000'000;

struct blocking_state {
  blocking_hook hook = nullptr; // null: the platform's own
  bool blocking = false;
  bool cancelled = false;
};

thread_local blocking_state state;

// The platform's own hook: dispatches one message of the thread's queue.
BOOL TOLVAR_CALLBACK default_hook() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return FALSE;
  if (message.message == WM_QUIT) {
    // keep the quit for the thread's own message loop
    PostQuitMessage(static_cast<int>(message.wParam));
    return FALSE;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return TRUE;
}

timespec now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

bool before(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// What is left until the deadline, never negative.
timespec remaining(const timespec &deadline) {
  const timespec t = now();
  if (!before(t, deadline)) return {0, 0};
  timespec left{deadline.tv_sec - t.tv_sec, deadline.tv_nsec - t.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1'000'000'000;
  }
  return left;
}

// Resets the queue's signal so that only new posts wake the next poll.
void drain(message_queue &queue) {
  std::lock_guard guard(queue.lock);
  uint64_t value;
  if (queue.signalled && ::read(queue.event_fd, &value, sizeof value) < 0) {
  }
  queue.signalled = false;
}

int poll_once(pollfd *fds, nfds_t n, const timespec *timeout) {
  int ready;
  do ready = ::ppoll(fds, n, timeout, nullptr);
  while (ready < 0 && errno == EINTR);
  return ready;
}

struct blocking_scope {
  blocking_scope() {
    state.blocking = true;
    state.cancelled = false;
  }
  ~blocking_scope() {
    state.blocking = false;
    state.cancelled = false;
  }
};

int wait_with_own_hook(pollfd *fds, nfds_t n, const timespec *deadline) {
  message_queue &queue = this_queue();
  fds[n] = {queue.event_fd, POLLIN, 0};
  for (;;) {
    const timespec left = deadline ? remaining(*deadline) : timespec{};
    int ready = poll_once(fds, n + 1, deadline ? &left : nullptr);
    if (ready < 0) return fail_errno();
    if (fds[n].revents) {
      --ready;
      pump_messages(state.cancelled);
      if (state.cancelled) return fail(WSAEINTR);
    }
    if (ready > 0) return ready;
    if (deadline && !before(now(), *deadline)) return 0;
  }
}

int wait_with_application_hook(pollfd *fds, nfds_t n, const timespec *deadline) {
  message_queue &queue = this_queue();
  fds[n] = {queue.event_fd, POLLIN, 0};
  for (;;) {
    while (state.hook() && !state.cancelled) {
    }
    if (state.cancelled) return fail(WSAEINTR);
    timespec slice{0, hook_slice_ns};
    if (deadline) {
      const timespec left = remaining(*deadline);
      if (before(left, slice)) slice = left;
    }
    int ready = poll_once(fds, n + 1, &slice);
    if (ready < 0) return fail_errno();
    if (fds[n].revents) {
      --ready;
      drain(queue);
    }
    if (ready > 0) return ready;
    if (deadline && !before(now(), *deadline)) return 0;
  }
}

} // namespace

timespec deadline_after(const timeval &timeout) {
  timespec t = now();
  t.tv_sec += timeout.tv_sec + timeout.tv_usec / 1'000'000;
  t.tv_nsec += (timeout.tv_usec % 1'000'000) * 1000;
  if (t.tv_nsec >= 1'000'000'000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1'000'000'000;
  }
  return t;
}

int wait_for(pollfd *fds, nfds_t n, const timespec *deadline) {
  // Winsock allows one blocking call per thread; a hook or a window procedure
  // it dispatched may not start another.
  if (state.blocking) return fail(WSAEINPROGRESS);
  blocking_scope scope;
  if (state.hook == nullptr) return wait_with_own_hook(fds, n, deadline);
  return wait_with_application_hook(fds, n, deadline);
}

int wait_socket(SOCKET s, short events, const timespec *deadline) {
  pollfd fds[2] = {{static_cast<int>(s), events, 0}, {}};
  const int ready = wait_for(fds, 1, deadline);
  if (ready > 0 && (fds[0].revents & POLLNVAL)) return fail(WSAENOTSOCK);
  return ready;
}

// Installs the calling thread's blocking hook and answers the one it
// replaced (the platform's own the first time). Null with WSAEINPROGRESS
// during a blocking call, WSAEFAULT for a null hook, 10093 before start.
blocking_hook WSASetBlockingHook(blocking_hook hook) {
  if (!started()) return nullptr;
  if (state.blocking) {
    fail(WSAEINPROGRESS);
    return nullptr;
  }
  if (hook == nullptr) {
    fail(WSAEFAULT);
    return nullptr;
  }
  const blocking_hook previous = state.hook ? state.hook : default_hook;
  state.hook = hook == default_hook ? nullptr : hook;
  return previous;
}

// Puts the platform's own hook back for the calling thread. 0, or
// SOCKET_ERROR with WSAEINPROGRESS during a blocking call.
int WSAUnhookBlockingHook() {
  if (!started()) return SOCKET_ERROR;
  if (state.blocking) return fail(WSAEINPROGRESS);
  state.hook = nullptr;
  return 0;
}

// Ends the calling thread's blocking call with WSAEINTR once its hook or the
// window procedure it dispatched returns. SOCKET_ERROR with WSAEINVAL when the
// thread has no blocking call.
int WSACancelBlockingCall() {
  if (!started()) return SOCKET_ERROR;
  if (!state.blocking) return fail(WSAEINVAL);
  state.cancelled = true;
  return 0;
}

// Whether the calling thread is inside a blocking socket call.
BOOL WSAIsBlocking() { return state.blocking ? TRUE : FALSE; }

} // namespace tolvar::os::posix
