// The server loop: select on every registered socket and the interrupt
// socket, serve what is ready, until a stop byte or a failure.
#include <atomic>
#include <cstring>
#include <memory>

#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "runtime/thread.hpp"
#include "server/buffered_connection.hpp"
#include "server/dispatch.hpp"
#include "server/interrupt.hpp"
#include "server/lent_transports.hpp"
#include "server/socket_set.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

std::atomic<int32_t> run_status{1};

void report_socket_error() {
  char text[256];
  DWORD length = os::FormatMessageA(os::FORMAT_MESSAGE_FROM_SYSTEM | os::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    DWORD(os::WSAGetLastError()), 0, text, sizeof text, nullptr);
  tolvar::rpc_report(length ? text : "FormatMessage() failed (svc_mt_interrupt_create)!");
}

struct free_block {
  void operator()(void *block) const { os::free(block); }
};

// What a turn of the loop waits on: the registered set, then the sockets of
// lent transports (recorded in watched), then the interrupt socket.
struct turn {
  socket_set *working;
  watched_transport *watched; // null: lent transports are not watched
  uint32_t room;
  uint32_t watched_count = 0;
  uint32_t ended_at_copy = 0;
};

// Copies the registered set into the working set, leaving room for the
// interrupt socket, and adds the lent transports in the same hold.
void copy_registered(turn &t) {
  socket_set *working = t.working;
  working->fd_count = 0;
  t.watched_count = 0;
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return;
  socket_set *registered = svc_getfdset(nullptr);
  library_lock lock;
  uint32_t n = registered->fd_count < t.room - 1 ? registered->fd_count : t.room - 1;
  std::memcpy(socket_slots(working), socket_slots(registered), n * sizeof(SOCKET));
  working->fd_count = n;
  t.watched_count = watch_lent_transports(working, t.watched ? t.room - 1 : 0, t.watched);
  t.ended_at_copy = lent_transports_ended();
}

bool same_ended(const turn &t) {
  library_lock lock;
  return lent_transports_ended() == t.ended_at_copy;
}

// Marks the ready sockets of lent transports that are still lent, so that
// the dispatch step skips them. They end the ready list (before the
// interrupt socket), in the order in which they were watched.
void skip_still_lent(const turn &t, SOCKET interrupt) {
  if (t.watched_count == 0) return;
  SOCKET *slots = socket_slots(t.working);
  uint32_t i = t.working->fd_count;
  if (i && slots[i - 1] == interrupt) --i;
  library_lock lock;
  for (uint32_t j = t.watched_count; i > 0 && j > 0; --i, --j) {
    while (j > 0 && t.watched[j - 1].socket != slots[i - 1]) --j;
    if (j == 0) break; // a registered socket: so are those before it
    if (!watched_transport_is_back(t.watched[j - 1])) slots[i - 1] = INVALID_SOCKET;
  }
}

unsigned TOLVAR_CALLBACK run_routine(void *argument) {
  run_status.store(0);
  reinterpret_cast<svc_mt_routine>(argument)();
  run_status.store(1);
  return 0;
}

// Loops running at this moment; a loop that starts alone closes the
// interrupt socket that the previous run left, which nobody waits on.
std::atomic<int32_t> loops_running{0};

struct running_loop {
  bool alone = loops_running.fetch_add(1) == 0;
  ~running_loop() {
    {
      library_lock lock;
      stop_watching_lent_transports();
    }
    loops_running.fetch_sub(1);
  }
};

} // namespace

} // namespace tolvar::server

using namespace tolvar::server;

// Returns when nothing is registered and no request thread owns a
// transport that will come back. The working set has room for every socket the registered set can hold,
// plus the interrupt socket, so that a socket table raised above 1,024 is
// served whole. Only when that room cannot be had does the loop fall back
// to a set of 1,024 in its own storage.
void svc_run() {
  running_loop running;
  SOCKET interrupt = renew_interrupt_socket(running.alone);
  if (interrupt == INVALID_SOCKET) return report_socket_error();
  rpc_task *task = tolvar::rpc_current_task;
  uint32_t room = task && task->socket_table_size >= SVC_FD_SETSIZE ? uint32_t(task->socket_table_size) + 1
                                                                    : uint32_t(SVC_FD_SETSIZE);
  std::unique_ptr<socket_set, free_block> large, large_writes;
  std::unique_ptr<watched_transport, free_block> watched;
  socket_set fallback, fallback_writes;
  socket_set *working = &fallback, *writes = &fallback_writes;
  if (room > SVC_FD_SETSIZE) {
    large.reset(static_cast<socket_set *>(os::malloc(socket_set_bytes(room))));
    large_writes.reset(static_cast<socket_set *>(os::malloc(socket_set_bytes(room))));
    if (large && large_writes) {
      working = large.get();
      writes = large_writes.get();
    } else {
      room = SVC_FD_SETSIZE;
    }
  }
  auto *write_list = reinterpret_cast<os::socket_list *>(writes);
  // without memory to record them, lent transports are not watched
  watched.reset(static_cast<watched_transport *>(os::malloc(room * sizeof(watched_transport))));
  turn t{working, watched.get(), room};
  for (;;) {
    // While request threads own transports the set may be empty for a
    // moment; the loop then waits for their return instead of ending.
    bool transports_out = transports_on_threads() != 0;
    copy_registered(t);
    if (working->fd_count == 0 && !transports_out) return;
    socket_slots(working)[working->fd_count++] = interrupt;
    // Buffered connections (RPCControl 30) add the sockets with unsent
    // replies and the wait until the nearest deadline; without them the
    // loop waits for reads alone, as long as it takes.
    timeval wait;
    bool deadline = buffered_prepare(write_list, room, &wait);
    int ready = os::select(1024, reinterpret_cast<os::socket_list *>(working), write_list->count ? write_list : nullptr,
                           nullptr, deadline ? &wait : nullptr);
    if (ready == SOCKET_ERROR) {
      int error = os::WSAGetLastError();
      if (error == os::WSAEINTR) continue;
      // a lent transport ended, and its socket closed, while the loop waited
      if (error == os::WSAENOTSOCK && t.watched_count && !same_ended(t)) continue;
      tolvar::rpc_report("server_run: - select failed");
      return;
    }
    if (ready == 0) {
      if (deadline) buffered_serve(nullptr);
      continue;
    }
    skip_still_lent(t, interrupt);
    if (svc_mt_check_interrupt(working) == 2) return;
    svc_getreqset(working);
    if (deadline) buffered_serve(write_list);
  }
}

HANDLE svc_mt_server_run(svc_mt_routine routine) {
  // 0 from the start of the thread on, with no window in which a caller
  // that just started the server could still read 1
  run_status.store(0);
  unsigned thread_id = 0;
  HANDLE thread = qk_create_thread(run_routine, reinterpret_cast<void *>(routine), 0, &thread_id);
  if (!thread) run_status.store(1);
  return thread;
}

int32_t svc_mt_set_status(int32_t status) {
  run_status.store(status);
  return 0;
}

int32_t svc_mt_check_status() { return run_status.load(); }
