// Registration of transports: the transport table, the window hook and the
// registered socket set.
#include "tolvar/server.h"

#include "runtime/report.hpp"
#include "server/socket_set.hpp"
#include "server/window_serving.hpp"
#include "server/xprt_table.hpp"

using namespace tolvar::server;

namespace {

// The first slot that is empty or already holds xprt, or -1 when all are
// taken by other transports.
int32_t free_slot(rpc_task *task, xprt_handle *xprt) {
  for (int32_t i = 0; i < task->xprt_table_size; ++i)
    if (!task->xprt_table[i] || task->xprt_table[i] == xprt) return i;
  return -1;
}

void clear_slot(xprt_handle *xprt) {
  library_lock lock;
  int32_t slot = transport_table_slot(xprt);
  if (slot >= 0) transport_table_store(slot, nullptr);
}

} // namespace

// The table is changed under the library lock: in the multithreaded mode a
// request thread may destroy its transport while the server thread registers
// an accepted connection or scans the table.
void xprt_register(xprt_handle *xprt) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return tolvar::rpc_report("xprt_register: no task");
  if (!xprt) return tolvar::rpc_report("xprt_register: null argument");
  if (xprt->xp_socket == INVALID_SOCKET) return tolvar::rpc_report("xprt_register: socket out of range");
  {
    library_lock lock;
    if (task->xprt_table_size == 0 && transport_table_grow() != 0)
      return tolvar::rpc_report("xprt_register: out of memory");
    if (socket_set_alloc() != 0) return tolvar::rpc_report("xprt_register: out of memory");
    int32_t slot = free_slot(task, xprt);
    if (slot < 0) {
      if (transport_table_grow() != 0) return tolvar::rpc_report("xprt_register: too many registered transports");
      slot = free_slot(task, xprt);
    }
    transport_table_store(slot, xprt);
  }
  if (hook_transport(xprt) != 0) return clear_slot(xprt);
  svc_fd_set(xprt->xp_socket, nullptr);
}

void xprt_unregister(xprt_handle *xprt) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return;
  if (!xprt) return tolvar::rpc_report("xprt_unregister: null argument");
  if (xprt->xp_socket == INVALID_SOCKET) return tolvar::rpc_report("xprt_unregister: invalid socket");
  library_lock lock;
  int32_t slot = task->xprt_table_size ? transport_table_slot(xprt) : -1;
  if (slot < 0) return;
  transport_table_store(slot, nullptr);
  svc_fd_clr(xprt->xp_socket, nullptr);
}
