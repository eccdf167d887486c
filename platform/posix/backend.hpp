// What the files of the POSIX backend share: the entry points each of them
// provides (named as the call they stand for, in namespace os::posix), the
// per-thread state, the socket flags and the one wait routine every blocking
// socket call goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>
#include <time.h>

#include "platform/os.hpp"

namespace tolvar::os::posix {

// The entry points of the table, one per call of os.hpp's list; each file
// below provides those of its concern, kernel.cpp also the heap's.
TOLVAR_OS_CALLS(TOLVAR_OS_DECLARE)

// ---- errors (error.cpp) ----------------------------------------------------

// What a failing system call was doing; a few errno values mean different
// socket errors depending on it.
enum class op { other, connect, transfer };
// The socket error that stands for errno value `e`.
int wsa_from_errno(int e, op what = op::other);
// The socket error for a failed host lookup (h_errno or an EAI_ value).
int wsa_from_h_errno(int e);
int wsa_from_eai(int e);
// Sets the thread's last socket error from errno and answers SOCKET_ERROR.
int fail_errno(op what = op::other);
// Sets the thread's last socket error and answers SOCKET_ERROR.
int fail(int wsa_error);
// The system text of a socket error, or null.
const char *wsa_text(int wsa_error);

// ---- socket service (socket.cpp) -------------------------------------------

// True while the socket service is started; otherwise sets 10093.
bool started();

// Per-socket flags, kept in a table indexed by descriptor.
enum : uint8_t {
  sf_known = 1,       // the backend has seen this descriptor (it is O_NONBLOCK underneath)
  sf_nonblocking = 2, // non-blocking in the Winsock sense
  sf_datagram = 4,
  sf_listening = 8,
  sf_connecting = 16, // a non-blocking connect is under way
  sf_async = 32,      // WSAAsyncSelect is active
};
// The flags of `s`, registering a descriptor the backend did not create.
// Answers 0 for a handle that cannot be a descriptor.
uint8_t socket_flags(SOCKET s);
void set_socket_flags(SOCKET s, uint8_t set, uint8_t clear);

// ---- blocking hooks and the wait (hooks.cpp) -------------------------------

// Waits until one of fds[0..n) is ready, the deadline (CLOCK_MONOTONIC; null
// for none) passes, or the call is cancelled. fds must have room for n + 1
// entries: the last one is the thread's message queue. Runs the blocking hook
// meanwhile. Answers the number of ready entries, 0 at the deadline, or
// SOCKET_ERROR with the socket error set (10004 when cancelled, 10036 when the
// thread is already in a blocking call).
int wait_for(pollfd *fds, nfds_t n, const timespec *deadline);
// Waits for one socket; same answers.
int wait_socket(SOCKET s, short events, const timespec *deadline = nullptr);
timespec deadline_after(const timeval &timeout);

// ---- asynchronous selection (async_select.cpp) -----------------------------

// The matching receive or accept re-enables an event that was posted.
void async_rearm(SOCKET s, long event);
// A connect that is under way will report FD_CONNECT.
void async_connect_started(SOCKET s);
// The accepted socket takes over the listening socket's selection.
void async_inherit(SOCKET listener, SOCKET accepted);
// Forgets the socket (on close) or every socket (on the last cleanup).
void async_forget(SOCKET s);
void async_forget_all();

// ---- windows and message queues (window.cpp) -------------------------------

// A timer of a thread: WM_TIMER for the window every interval.
struct queue_timer {
  HWND window;
  uintptr_t id;
  DWORD interval;
  DWORD due; // tick_count() of the next WM_TIMER
  timer_call call;
};

// A thread's message queue. Posting signals the event descriptor once until
// the owner drains it, so a waiting thread can poll it beside its sockets.
// Timers need no signal: only the owner sets them, and its wait for a
// message ends at the next one due.
struct message_queue {
  std::mutex lock;
  std::deque<MSG> posted;
  std::vector<queue_timer> timers;
  uintptr_t next_timer_id = 1; // of timers without a window
  bool quit = false;
  int quit_code = 0;
  bool signalled = false;
  int event_fd = -1;
  DWORD thread_id; // of the thread it belongs to
  message_queue();
  ~message_queue();
  message_queue(const message_queue &) = delete;
  message_queue &operator=(const message_queue &) = delete;
};

// The calling thread's queue, made on first use.
message_queue &this_queue();
// Dispatches what the calling thread's queue held when it was signalled;
// stops early when `stop` becomes true.
void pump_messages(const bool &stop);

bool window_exists(HWND window);

// Dialogs: a dialog is a window of the calling thread with child controls;
// its procedure receives what is dispatched to it.
HWND create_dialog(const char *title, DLGPROC procedure);
bool add_control(HWND dialog, int id, bool button, const char *text, int x, int y);
bool dialog_ended(HWND dialog, INT_PTR *result);
// Writes the dialog as text: its title, then its controls row by row.
void print_dialog(HWND dialog, std::FILE *out);

// ---- kernel (kernel.cpp) ---------------------------------------------------

// Milliseconds of the monotonic clock, for message times.
DWORD tick_count();

} // namespace tolvar::os::posix
