// The server's socket sets inside the library: the registered set and the
// poll set in the task, the library lock that guards them, and the entries
// of a set of any room.
#pragma once

#include <cstdint>

#include "tolvar/server.h"
#include "runtime/lock.hpp"
#include "runtime/task.hpp"

namespace tolvar::server {

// The entries of a set, which may have more room than the declared 1,024.
inline SOCKET *socket_slots(socket_set *set) { return set->fd_array; }
inline const SOCKET *socket_slots(const socket_set *set) { return set->fd_array; }

// Bytes of a set with room for count sockets (never below a 1,024 set).
inline uint32_t socket_set_bytes(uint32_t count) {
  uint32_t bytes = 4 + 4 * count;
  return bytes < sizeof(socket_set) ? uint32_t(sizeof(socket_set)) : bytes;
}

// Holds the library lock for a scope (a no-op outside the multithreaded mode).
struct library_lock {
  library_lock() { svc_lock_control(SVC_LOCK_TAKE); }
  ~library_lock() { svc_lock_control(SVC_LOCK_RELEASE); }
  library_lock(const library_lock &) = delete;
  library_lock &operator=(const library_lock &) = delete;
};

// Creates the registered set and the poll set in one block unless the
// registered set exists: 0, or -1 when memory is short. The caller holds the
// library lock and has checked that there is a task.
int socket_set_alloc();

// Copies entries from the start of source while the index is below both its
// count and socket_table_size. A null source copies the registered set under
// the library lock (nothing without a task or a registered set).
void socket_set_copy(socket_set *destination, const socket_set *source);

// The transports that request threads own at this moment: their sockets
// are out of the registered set and all come back into it. A thread gives
// its transport back (or destroys it) before it lowers the count, so a loop
// that reads the count before copying the registered set never misses a
// socket. Any thread.
int32_t transports_on_threads();
void count_transport_on_thread(bool lent);

// True when the registered set can take one more socket beside the sockets
// of the transports lent to request threads, which all come back into it.
// The caller holds the library lock.
bool socket_table_has_room();

// Appends socket to set when the set has room for it: its count afterwards.
uint32_t socket_set_append(socket_set *set, SOCKET socket, uint32_t room);

} // namespace tolvar::server
