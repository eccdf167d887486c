// The lent transports: a short array (one entry per call in progress on a
// request thread), searched from its end, where the latest lent lies.
#include "server/lent_transports.hpp"

#include "platform/os.hpp"
#include "server/socket_set.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

struct lent_transport {
  xprt_handle *xprt;
  SOCKET socket;
  bool watched; // a run of svc_run waits on its socket
  bool wanted;  // ... and found it ready while it was lent
};

lent_transport *entries = nullptr;
uint32_t entry_count = 0, entry_room = 0;
uint32_t ended_count = 0;

lent_transport *find(const xprt_handle *xprt) {
  for (uint32_t i = entry_count; i-- > 0;)
    if (entries[i].xprt == xprt) return &entries[i];
  return nullptr;
}

} // namespace

// Without room for its entry a transport is lent unwatched: its return
// wakes the loop, as it always did.
void lend_transport(xprt_handle *xprt) {
  if (entry_count == entry_room) {
    uint32_t room = entry_room ? 2 * entry_room : 16;
    auto *grown = static_cast<lent_transport *>(os::realloc(entries, room * sizeof(lent_transport)));
    if (!grown) return;
    entries = grown;
    entry_room = room;
  }
  entries[entry_count++] = {xprt, xprt->xp_socket, false, false};
}

bool take_back_transport(const xprt_handle *xprt, bool ended) {
  if (ended) ++ended_count;
  lent_transport *entry = find(xprt);
  if (!entry) return true;
  bool wake = ended ? entry->watched : !entry->watched || entry->wanted;
  *entry = entries[--entry_count];
  return wake;
}

uint32_t watch_lent_transports(socket_set *set, uint32_t room, watched_transport *watched) {
  uint32_t appended = 0;
  for (uint32_t i = 0; i < entry_count; ++i) {
    lent_transport &entry = entries[i];
    // watched only while this wait has it: an entry left out wakes
    entry.watched = !entry.wanted && set->fd_count < room;
    if (!entry.watched) continue;
    socket_slots(set)[set->fd_count++] = entry.socket;
    watched[appended++] = {entry.socket, entry.xprt};
  }
  return appended;
}

bool watched_transport_is_back(const watched_transport &watched) {
  if (lent_transport *entry = find(watched.xprt)) {
    entry->wanted = true;
    return false;
  }
  return xprt_get_by_socket(watched.socket) == watched.xprt;
}

uint32_t lent_transports_ended() { return ended_count; }

void stop_watching_lent_transports() {
  for (uint32_t i = 0; i < entry_count; ++i) entries[i].watched = false;
}

} // namespace tolvar::server
