// The server's socket sets: counted lists in the platform's socket-list
// layout, the registered set of the task and its scratch twin, the poll set.
#include "server/socket_set.hpp"

#include <atomic>
#include <cstring>

#include "platform/os.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

std::atomic<int32_t> lent_out{0}; // transports on request threads

// What svc_getfdset(null) answers while there is no task.
socket_set empty_set;

uint32_t table_size() { return uint32_t(tolvar::rpc_current_task->socket_table_size); }

// The registered set, created on first need; null without a task or memory.
socket_set *registered_set() {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return nullptr;
  if (!task->socket_set) {
    library_lock lock;
    if (socket_set_alloc() != 0) return nullptr;
  }
  return task->socket_set;
}

// Index of the first match, or -1. Appending does not look for duplicates, so a socket may be
// present more than once.
int find(const socket_set *set, SOCKET socket) {
  const SOCKET *slots = socket_slots(set);
  for (uint32_t i = 0; i < set->fd_count; ++i)
    if (slots[i] == socket) return int(i);
  return -1;
}

// Takes out the first match only and keeps the order of the rest; a socket not in the set changes
// nothing.
void remove(socket_set *set, SOCKET socket) {
  int at = find(set, socket);
  if (at < 0) return;
  SOCKET *slots = socket_slots(set);
  // Closes the gap: with 5 entries and the match at index 1, the 5 - 1 - 1 = 3 entries behind it
  // move down one slot. The ranges overlap, hence memmove.
  std::memmove(slots + at, slots + at + 1, (set->fd_count - uint32_t(at) - 1) * sizeof(SOCKET));
  --set->fd_count;
}

} // namespace

int32_t transports_on_threads() { return lent_out.load(); }

void count_transport_on_thread(bool lent) {
  if (lent)
    ++lent_out;
  else
    --lent_out;
}

int socket_set_alloc() {
  rpc_task *task = tolvar::rpc_current_task;
  if (task->socket_set) return 0;
  uint32_t one = socket_set_bytes(table_size());
  auto *block = static_cast<char *>(os::calloc(2, one));
  if (!block) return -1;
  task->poll_set = reinterpret_cast<socket_set *>(block + one);
  task->socket_set = reinterpret_cast<socket_set *>(block);
  return 0;
}

bool socket_table_has_room() {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return false;
  if (socket_set_alloc() != 0) return false;
  uint64_t taken = uint64_t{task->socket_set->fd_count} + uint32_t(transports_on_threads());
  return taken < table_size();
}

// A full set drops the socket silently; the unchanged count is the only sign.
uint32_t socket_set_append(socket_set *set, SOCKET socket, uint32_t room) {
  if (set->fd_count < room) socket_slots(set)[set->fd_count++] = socket;
  return set->fd_count;
}

void socket_set_copy(socket_set *destination, const socket_set *source) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!source) {
    if (!task || !task->socket_set) return;
    library_lock lock;
    socket_set_copy(destination, task->socket_set);
    return;
  }
  uint32_t n = source->fd_count;
  uint32_t limit = task ? table_size() : SVC_FD_SETSIZE;
  if (n > limit) n = limit;
  std::memcpy(socket_slots(destination), socket_slots(source), n * sizeof(SOCKET));
  destination->fd_count = n;
}

} // namespace tolvar::server

using namespace tolvar::server;

int32_t svc_fd_set(SOCKET socket, socket_set *set) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return 0;
  if (set) return int32_t(socket_set_append(set, socket, table_size()));
  socket_set *registered = registered_set();
  if (!registered) return -1;
  library_lock lock;
  socket_set_append(registered, socket, table_size());
  return 1;
}

void svc_fd_clr(SOCKET socket, socket_set *set) {
  if (set) return remove(set, socket);
  rpc_task *task = tolvar::rpc_current_task;
  if (!task || !task->socket_set) return;
  library_lock lock;
  remove(task->socket_set, socket);
}

void svc_fd_zero(socket_set *set) {
  if (set) {
    set->fd_count = 0;
    return;
  }
  rpc_task *task = tolvar::rpc_current_task;
  if (!task || !task->socket_set) return;
  library_lock lock;
  task->socket_set->fd_count = 0;
}

int32_t svc_fd_isset(SOCKET socket, socket_set *set) {
  if (set) return find(set, socket) >= 0;
  rpc_task *task = tolvar::rpc_current_task;
  if (!task || !task->socket_set) return 0;
  library_lock lock;
  return find(task->socket_set, socket) >= 0;
}

int32_t svc_fd_count(socket_set *set) {
  if (set) return int32_t(set->fd_count);
  rpc_task *task = tolvar::rpc_current_task;
  if (!task || !task->socket_set) return 0;
  library_lock lock;
  return int32_t(task->socket_set->fd_count);
}

SOCKET svc_fd_getsocket(socket_set *set, int32_t index) {
  if (set) return index >= 0 && uint32_t(index) < set->fd_count ? socket_slots(set)[index] : INVALID_SOCKET;
  rpc_task *task = tolvar::rpc_current_task;
  if (!task || !task->socket_set) return INVALID_SOCKET;
  library_lock lock;
  return svc_fd_getsocket(task->socket_set, index);
}

socket_set *svc_getfdset(socket_set *set) {
  rpc_task *task = tolvar::rpc_current_task;
  if (task) {
    library_lock lock;
    if (socket_set_alloc() == 0) {
      if (!set) return task->socket_set;
      socket_set_copy(set, task->socket_set);
      return set;
    }
  }
  if (!set) return &empty_set;
  set->fd_count = 0;
  return set;
}

// More than 1,024 registered sockets do not fit the destination: it gets the
// first 1,024 and a count that says so, never a count beyond its room.
socket_set *svc_getfds(socket_set *destination) {
  // Called before the lock is taken, since svc_getfdset takes and releases it by itself.
  socket_set *registered = svc_getfdset(nullptr);
  library_lock lock;
  uint32_t n = registered->fd_count < SVC_FD_SETSIZE ? registered->fd_count : SVC_FD_SETSIZE;
  std::memcpy(destination->fd_array, socket_slots(registered), n * sizeof(SOCKET));
  destination->fd_count = n;
  return destination;
}
