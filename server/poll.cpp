// Socket events of the hidden window: a zero-wait poll over the whole
// registered set for each event, so that sockets that became ready meanwhile
// are served in the same pass.
#include "server/poll.hpp"

#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "server/hidden_window.hpp"
#include "server/socket_set.hpp"
#include "server/window_hook.hpp"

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
// been reused for a socket of the program's.
void hook_again(rpc_task *task) {
  socket_set *set = task->poll_set;
  if (!task->hidden_window) return;
  for (uint32_t i = 0; i < set->fd_count; ++i) {
    SOCKET socket = socket_slots(set)[i];
    if (xprt_get_by_socket(socket)) hook_socket(socket, task->hidden_window);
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
  if (task->poll_depth != 0) {
    task->poll_again = 1;
    return 0;
  }
  task->poll_set->fd_count = 0;
  switch (uint32_t(lparam) & 0xFFFF) {
  case FD_READ:
  case FD_ACCEPT:
  case FD_CONNECT:
    poll_registered(task);
    break;
  case FD_CLOSE:
    rpc_report("WinSockEventProc: FD_CLOSE received");
    return 0;
  default:
    break;
  }
  for (;;) {
    hook_again(task);
    if (task->poll_depth != 0) rpc_report("WinSockEventProc: busy???");
    if (!task->poll_again) return 0;
    task->poll_again = 0;
    if (!task->socket_set) return 0;
    poll_registered(task);
  }
}

} // namespace tolvar::server
