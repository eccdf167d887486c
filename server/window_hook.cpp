// The window hook of server sockets. Sockets are hooked only when the
// program gave RPCInit its window; without one they are served by svc_run or
// by the program's own calls of svc_getreqset.
#include "server/window_serving.hpp"

#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "server/buffered_connection.hpp"
#include "server/socket_set.hpp"
#include "server/tcp.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

// The error of the socket call that just failed. A platform that fails
// without saying why must still not be taken for a success.
int failure() {
  int error = os::WSAGetLastError();
  return error != 0 ? error : os::WSANOTINITIALISED;
}

} // namespace

int hook_socket(SOCKET socket, HWND hidden_window, bool writes) {
  return os::WSAAsyncSelect(socket, hidden_window, WM_SVC_SOCKET,
                            FD_READ | FD_ACCEPT | FD_CONNECT | (writes ? FD_WRITE : 0));
}

void hook_returned_connection(xprt_handle *xprt) {
  rpc_task *task = rpc_current_task;
  buffered_connection *c = buffered_of(xprt);
  if (!task || !task->hidden_window || !c) return;
  buffered_hook(c, task->hidden_window);
  if (buffered_has_deadline(c))
    os::PostMessageA(task->hidden_window, WM_SVC_SOCKET, WPARAM(xprt->xp_socket), LPARAM(FD_READ));
}

int hook_transport(xprt_handle *xprt) {
  rpc_task *task = rpc_current_task;
  if (!task) return os::WSANOTINITIALISED;
  if (!task->app_window) return 0;
  {
    // a request thread of the multithreaded mode may register an accepted
    // connection meanwhile: one window for both
    library_lock lock;
    if (!task->hidden_window && hidden_window_create(task) != 0) return os::WSANOTINITIALISED;
  }
  u_long on = 1;
  if (os::ioctlsocket(xprt->xp_socket, FIONBIO, &on) != 0) {
    int error = failure();
    rpc_report("svc_set_async_hook: ioctlsocket failed");
    return error;
  }
  if (hook_socket(xprt->xp_socket, task->hidden_window) != 0) {
    int error = failure();
    rpc_report("svc_set_async_hook: WSAAsyncSelect failed");
    return error;
  }
  return 0;
}

} // namespace tolvar::server
