// The transport table: the task's array of registered transports, indexed by
// slot, with holes where transports were unregistered, and an index of its
// slots by socket.
#pragma once

#include "tolvar/server.h"
#include "server/socket_set.hpp"

namespace tolvar::server {

// Grows the table to 64 slots, or twice its size: 0, or -1 when memory is
// short (the old table stays). The caller holds the library lock.
int transport_table_grow();

// Puts xprt into a slot (null empties it), keeping the index by socket. The
// caller holds the library lock.
void transport_table_store(int32_t slot, xprt_handle *xprt);

// The slot of xprt, or -1: found through the index by its socket, else by a
// scan. The caller holds the library lock.
int32_t transport_table_slot(const xprt_handle *xprt);

// Calls visit(xprt) for every registered transport in slot order until it
// answers true; answers that transport, or null. Runs under the library
// lock, so request threads may register and destroy transports meanwhile.
template <typename Visit> xprt_handle *transport_table_scan(Visit visit) {
  rpc_task *task = rpc_current_task;
  if (!task) return nullptr;
  library_lock lock;
  xprt_handle **slots = task->xprt_table;
  for (int32_t i = 0; i < task->xprt_table_size; ++i)
    if (slots[i] && visit(slots[i])) return slots[i];
  return nullptr;
}

} // namespace tolvar::server
