// Socket events of the hidden window: a zero-wait poll over the whole
// registered set for each event, so that sockets that became ready meanwhile
// are served in the same pass.
#include "server/window_serving.hpp"

#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "server/buffered_connection.hpp"
#include "server/socket_set.hpp"
#include "server/tcp.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

bool served(rpc_task *task, SOCKET socket) {
  if (!task->socket_set) return false;
  library_lock lock;
  return os::WSAFDIsSet(socket, reinterpret_cast<const os::socket_list *>(task->socket_set)) != 0;
}

void poll_registered(rpc_task *task) {
  ++task->poll_depth;
  socket_set_copy(task->poll_set, nullptr);
  poll_sockets(task->poll_set);
  --task->poll_depth;
}

// The platform reports an event once until the socket is read; hooking the
// ready sockets again makes it report input that is still waiting. Only
// sockets of live transports: one that the poll destroyed may already have
// been reused for a socket of the program's. A buffered connection's unsent
// replies keep FD_WRITE in its hook.
void hook_again(rpc_task *task) {
  socket_set *set = task->poll_set;
  if (!task->hidden_window) return;
  for (uint32_t i = 0; i < set->fd_count; ++i) {
    SOCKET socket = socket_slots(set)[i];
    xprt_handle *xprt = xprt_get_by_socket(socket);
    if (!xprt) continue;
    // a connection whose send fails here is ended at its next event or
    // deadline
    if (buffered_connection *c = buffered_of(xprt))
      buffered_hook(c, task->hidden_window);
    else
      hook_socket(socket, task->hidden_window);
  }
}

// ---- buffered connections (RPC_CONTROL_BUFFERED_TCP) ----

// The hidden window's timer for the connections' deadlines: it runs while
// one has a deadline and fires at the nearest. A deadline that moved later
// meanwhile makes it fire early, find nothing due and run on to the next.
constexpr uintptr_t deadline_timer = 1;
HWND timer_window; // the window whose timer runs; null when none does
DWORD timer_due;
// An FD_WRITE came while requests were being served: the waiting replies
// are sent once the outer pass is done.
bool write_again;

// Sets the timer to the nearest deadline, or ends it when there is none;
// with sooner_only, only starts it or moves it to an earlier time.
void set_deadline_timer(HWND window, bool sooner_only) {
  DWORD left;
  if (!buffered_next_deadline(&left)) {
    if (timer_window == window && !sooner_only) {
      os::KillTimer(window, deadline_timer);
      timer_window = nullptr;
    }
    return;
  }
  DWORD due = os::GetTickCount() + left;
  if (sooner_only && timer_window == window && int32_t(due - timer_due) >= 0) return;
  if (!os::SetTimer(window, deadline_timer, left, nullptr)) return;
  timer_window = window;
  timer_due = due;
}

// Sends what waits on every served connection (the poll set holds their
// sockets for the moment; a socket that still cannot send is asked to tell
// when it can), then ends the connections that are dead or past their
// deadline.
void send_waiting_replies(rpc_task *task) {
  auto *list = reinterpret_cast<os::socket_list *>(task->poll_set);
  timeval unused;
  if (list && task->socket_set && buffered_prepare(list, task->socket_set->fd_count, &unused) && list->count) {
    buffered_serve(list);
  } else {
    buffered_serve(nullptr);
  }
  if (list) list->count = 0;
}

LRESULT serve_deadlines(HWND window) {
  rpc_task *task = rpc_current_task;
  // while requests are being served the timer comes again
  if (!task || task->poll_depth != 0) return 0;
  write_again = false;
  send_waiting_replies(task);
  set_deadline_timer(window, false);
  return 0;
}

void serve_event(rpc_task *task, uint32_t event) {
  task->poll_set->fd_count = 0;
  switch (event) {
  case FD_READ:
  case FD_ACCEPT:
  case FD_CONNECT:
    poll_registered(task);
    break;
  case FD_CLOSE:
    rpc_report("WinSockEventProc: FD_CLOSE received");
    return;
  case FD_WRITE:
    send_waiting_replies(task);
    break;
  default:
    break;
  }
  for (;;) {
    hook_again(task);
    if (task->poll_depth != 0) rpc_report("WinSockEventProc: busy???");
    if (write_again) {
      write_again = false;
      send_waiting_replies(task);
    }
    if (!task->poll_again) return;
    task->poll_again = 0;
    if (!task->socket_set) return;
    poll_registered(task);
  }
}

} // namespace

void poll_sockets(socket_set *set) {
  rpc_task *task = rpc_current_task;
  if (!task) {
    set->fd_count = 0;
    return;
  }
  timeval zero = {0, 0};
  int ready = os::select(task->socket_table_size, reinterpret_cast<os::socket_list *>(set), nullptr, nullptr, &zero);
  if (ready == SOCKET_ERROR) {
    rpc_report("svc_poll: - select failed");
    set->fd_count = 0;
    return;
  }
  if (ready == 0) {
    set->fd_count = 0;
    return;
  }
  svc_getreqset(set);
}

LRESULT TOLVAR_CALLBACK WinSockEventProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == deadline_timer) return serve_deadlines(window);
  if (message != WM_SVC_SOCKET) return os::DefWindowProcA(window, message, wparam, lparam);
  rpc_task *task = rpc_current_task;
  if (!task) {
    rpc_report("WinSockEventProc: unknown task");
    return 0;
  }
  SOCKET socket = SOCKET(wparam);
  // sockets no longer served, or owned by a request thread for now
  if (!served(task, socket)) return 0;
  if (socket == INVALID_SOCKET) {
    rpc_report("WinSockEventProc: INVALID_SOCKET");
    return 0;
  }
  uint32_t event = uint32_t(lparam) & 0xFFFF;
  if (task->poll_depth != 0) {
    task->poll_again = 1;
    if (event == FD_WRITE) write_again = true;
    return 0;
  }
  serve_event(task, event);
  // a connection may have a deadline now: the timer runs
  set_deadline_timer(window, true);
  return 0;
}

} // namespace tolvar::server
