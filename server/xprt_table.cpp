// The transport table and its lookup by socket.
#include "server/xprt_table.hpp"

#include <cstring>

#include "platform/os.hpp"

namespace os = tolvar::os;

namespace tolvar::server {

int transport_table_grow() {
  rpc_task *task = rpc_current_task;
  int32_t size = task->xprt_table_size ? task->xprt_table_size * 2 : 64;
  auto *slots = static_cast<xprt_handle **>(os::calloc(size_t(size), sizeof(xprt_handle *)));
  if (!slots) return -1;
  if (task->xprt_table) {
    std::memcpy(slots, task->xprt_table, size_t(task->xprt_table_size) * sizeof(xprt_handle *));
    os::free(task->xprt_table);
  }
  task->xprt_table = slots;
  task->xprt_table_size = size;
  return 0;
}

} // namespace tolvar::server

using namespace tolvar::server;

xprt_handle *xprt_get_by_socket(SOCKET socket) {
  return transport_table_scan([socket](xprt_handle *xprt) { return xprt->xp_socket == socket; });
}
