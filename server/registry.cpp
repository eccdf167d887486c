// Service registrations, kept in the task newest first, one per program and
// version; every transport serves every registered service.
#include "server/registry.hpp"

#include "tolvar/pmap.h"
#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "server/socket_set.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

struct service_entry {
  service_entry *next;
  uint32_t prog;
  uint32_t vers;
  svc_dispatch_fn dispatch;
};

constexpr uint32_t pmap_program = 100000;
constexpr uint32_t pmap_version = 2;

// Gives the address of the task's list head, not its value, so that callers can insert or unlink
// at the front through it.
service_entry **head(rpc_task *task) { return reinterpret_cast<service_entry **>(&task->svc_list); }

// The caller holds the library lock, and keeps it for as long as it uses the entry.
service_entry *find(rpc_task *task, uint32_t prog, uint32_t vers) {
  for (service_entry *entry = *head(task); entry; entry = entry->next)
    if (entry->prog == prog && entry->vers == vers) return entry;
  return nullptr;
}

} // namespace

service_match find_service(uint32_t prog, uint32_t vers) {
  // The range starts inverted, so the first other version sets both ends: with versions 2 and 4
  // registered, a call for 3 ends with low 2 and high 4.
  service_match match{nullptr, false, 0xFFFFFFFFu, 0};
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return match;
  library_lock lock;
  for (service_entry *entry = *head(task); entry; entry = entry->next) {
    if (entry->prog != prog) continue;
    if (entry->vers == vers) {
      // An exact match ends the scan early, so the other fields then depend on list order; test
      // dispatch first.
      match.dispatch = entry->dispatch;
      return match;
    }
    match.program_found = true;
    if (entry->vers < match.low) match.low = entry->vers;
    if (entry->vers > match.high) match.high = entry->vers;
  }
  return match;
}

} // namespace tolvar::server

using namespace tolvar::server;

int32_t svc_register(xprt_handle *xprt, uint32_t prog, uint32_t vers, svc_dispatch_fn dispatch, int32_t protocol) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return 0;
  // Protocol 0 leaves the portmapper out, and xprt may then be null. The mapping is made before
  // the lock is taken.
  if (protocol != 0 && (!xprt || !pmap_set(prog, vers, uint32_t(protocol), xprt->xp_local_port))) return 0;
  library_lock lock;
  // A pair registered again only changes its routine, which keeps one entry per pair.
  if (service_entry *entry = find(task, prog, vers)) {
    entry->dispatch = dispatch;
    return 1;
  }
  auto *entry = static_cast<service_entry *>(os::calloc(1, sizeof(service_entry)));
  if (!entry) return 0;
  entry->prog = prog;
  entry->vers = vers;
  entry->dispatch = dispatch;
  entry->next = *head(task);
  *head(task) = entry;
  return 1;
}

void svc_unregister(uint32_t prog, uint32_t vers) {
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return;
  {
    library_lock lock;
    // link is the pointer that leads to the entry, so removing the first one needs no special
    // case.
    service_entry **link = head(task);
    while (*link && !((*link)->prog == prog && (*link)->vers == vers)) link = &(*link)->next;
    if (!*link) return;
    service_entry *entry = *link;
    *link = entry->next;
    os::free(entry);
  }
  // Reached only when an entry was removed, and after the inner block has released the lock. The
  // portmapper's own pair is never unset.
  if (!(prog == pmap_program && vers == pmap_version)) pmap_unset(prog, vers);
}
