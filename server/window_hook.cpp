// The window hook of server sockets. Sockets are hooked only when the
// program gave RPCInit its window; without one they are served by svc_run or
// by the program's own calls of svc_getreqset.
#include "server/window_hook.hpp"

#include "runtime/task.hpp"

namespace {
constexpr int not_initialised = 10093;
}

// The hidden window and its WSAAsyncSelect hook belong to the window-message
// integration; until that is in, a socket of a task with a window is served
// exactly as one without.
int svc_set_async_hook(xprt_handle *) {
  if (!rpc_current_task) return not_initialised;
  return 0;
}
