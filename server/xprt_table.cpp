// The transport table and its lookup by socket.
//
// The loop looks up the transport of every ready socket, so the table keeps
// an index: for each socket, how many registered transports had it when
// they were stored and the lowest of their slots. A lookup answers that slot
// when its transport still has the socket and no other shares it; anything
// else (a socket changed behind the table's back, shared sockets, an index
// that memory could not be found for) is answered by the scan in slot order,
// so the answer is always the first transport in slot order whose socket it
// is.
#include "server/xprt_table.hpp"

#include <cstring>

#include "platform/os.hpp"

namespace os = tolvar::os;

namespace tolvar::server {

namespace {

struct index_entry {
  SOCKET socket; // INVALID_SOCKET: free
  int32_t count; // transports stored with this socket
  int32_t slot;  // the lowest of their slots; -1 when not known
};

// Open addressing with linear probing; the size is a power of two and at
// least twice the entries, so every probe ends at a free entry.
struct socket_index {
  index_entry *entries = nullptr;
  uint32_t size = 0;
  uint32_t used = 0;
  SOCKET *stored = nullptr; // the socket of each slot's transport as it was stored
  bool broken = false;      // memory ran out once: lookups scan from now on
} table_index;

uint32_t home(SOCKET socket, uint32_t size) {
  uint32_t h = uint32_t(socket) * 0x9E3779B1u;
  return (h ^ h >> 16) & (size - 1);
}

index_entry *find_entry(SOCKET socket) {
  if (table_index.size == 0) return nullptr;
  for (uint32_t i = home(socket, table_index.size);; i = (i + 1) & (table_index.size - 1)) {
    if (table_index.entries[i].socket == socket) return &table_index.entries[i];
    if (table_index.entries[i].socket == INVALID_SOCKET) return nullptr;
  }
}

void place(index_entry *entries, uint32_t size, const index_entry &entry) {
  uint32_t i = home(entry.socket, size);
  while (entries[i].socket != INVALID_SOCKET) i = (i + 1) & (size - 1);
  entries[i] = entry;
}

bool grow_index() {
  uint32_t size = table_index.size ? table_index.size * 2 : 128;
  auto *entries = static_cast<index_entry *>(os::malloc(size * sizeof(index_entry)));
  if (!entries) return false;
  for (uint32_t i = 0; i < size; ++i) entries[i].socket = INVALID_SOCKET;
  for (uint32_t i = 0; i < table_index.size; ++i)
    if (table_index.entries[i].socket != INVALID_SOCKET) place(entries, size, table_index.entries[i]);
  os::free(table_index.entries);
  table_index.entries = entries;
  table_index.size = size;
  return true;
}

// Removes an entry and moves later entries of its probe run back, so that
// no lookup stops early at the hole.
void erase(index_entry *entry) {
  uint32_t mask = table_index.size - 1;
  uint32_t hole = uint32_t(entry - table_index.entries);
  for (uint32_t i = (hole + 1) & mask; table_index.entries[i].socket != INVALID_SOCKET; i = (i + 1) & mask) {
    uint32_t want = home(table_index.entries[i].socket, table_index.size);
    // the entry may fill the hole if the hole lies between its home and it
    if (((i - want) & mask) >= ((i - hole) & mask)) {
      table_index.entries[hole] = table_index.entries[i];
      hole = i;
    }
  }
  table_index.entries[hole].socket = INVALID_SOCKET;
  --table_index.used;
}

void index_add(SOCKET socket, int32_t slot) {
  if (table_index.broken) return;
  if (index_entry *entry = find_entry(socket)) {
    ++entry->count;
    if (entry->slot >= 0 && slot < entry->slot) entry->slot = slot;
    return;
  }
  if ((table_index.used + 1) * 2 > table_index.size && !grow_index()) {
    table_index.broken = true;
    return;
  }
  place(table_index.entries, table_index.size, index_entry{socket, 1, slot});
  ++table_index.used;
}

// The entry of a transport that leaves its slot. With others left on the
// socket the lowest of their slots is not known; lookups scan for it.
void index_remove(SOCKET socket, int32_t slot) {
  if (table_index.broken) return;
  index_entry *entry = find_entry(socket);
  if (!entry) return;
  if (--entry->count == 0) return erase(entry);
  if (entry->slot == slot) entry->slot = -1;
}

} // namespace

int transport_table_grow() {
  rpc_task *task = tolvar::rpc_current_task;
  int32_t size = task->xprt_table_size ? task->xprt_table_size * 2 : 64;
  auto *slots = static_cast<xprt_handle **>(os::calloc(size_t(size), sizeof(xprt_handle *)));
  if (!slots) return -1;
  auto *stored = table_index.broken
                     ? nullptr
                     : static_cast<SOCKET *>(os::realloc(table_index.stored, size_t(size) * sizeof(SOCKET)));
  if (stored)
    table_index.stored = stored;
  else
    table_index.broken = true;
  if (task->xprt_table) {
    std::memcpy(slots, task->xprt_table, size_t(task->xprt_table_size) * sizeof(xprt_handle *));
    os::free(task->xprt_table);
  }
  task->xprt_table = slots;
  task->xprt_table_size = size;
  return 0;
}

void transport_table_store(int32_t slot, xprt_handle *xprt) {
  xprt_handle **slots = tolvar::rpc_current_task->xprt_table;
  if (slots[slot] && !table_index.broken) index_remove(table_index.stored[slot], slot);
  slots[slot] = xprt;
  if (!xprt || table_index.broken) return;
  table_index.stored[slot] = xprt->xp_socket;
  index_add(xprt->xp_socket, slot);
}

int32_t transport_table_slot(const xprt_handle *xprt) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!table_index.broken)
    if (index_entry *entry = find_entry(xprt->xp_socket))
      if (entry->slot >= 0 && task->xprt_table[entry->slot] == xprt) return entry->slot;
  for (int32_t i = 0; i < task->xprt_table_size; ++i)
    if (task->xprt_table[i] == xprt) return i;
  return -1;
}

} // namespace tolvar::server

using namespace tolvar::server;

xprt_handle *xprt_get_by_socket(SOCKET socket) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return nullptr;
  {
    library_lock lock;
    if (!table_index.broken)
      if (index_entry *entry = find_entry(socket)) {
        xprt_handle *xprt = entry->count == 1 && entry->slot >= 0 ? task->xprt_table[entry->slot] : nullptr;
        if (xprt && xprt->xp_socket == socket) return xprt;
      }
  }
  return transport_table_scan([socket](xprt_handle *xprt) { return xprt->xp_socket == socket; });
}
