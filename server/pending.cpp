// The deadlines and unsent replies of buffered connections, for programs
// that wait in a loop of their own instead of svc_run.
#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "server/buffered_connection.hpp"

namespace os = tolvar::os;
using namespace tolvar::server;

int32_t svc_serve_pending(socket_set *writable, socket_set *wanted, struct timeval *wait) {
  if (wanted) wanted->fd_count = 0;
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return 0;
  buffered_serve(reinterpret_cast<const os::socket_list *>(writable));
  if (!wanted || !wait) return 0;
  uint32_t room = task->socket_table_size > 0 ? uint32_t(task->socket_table_size) : 0;
  return buffered_prepare(reinterpret_cast<os::socket_list *>(wanted), room, wait) ? 1 : 0;
}
