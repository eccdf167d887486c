/*
 * Counts calls, lookups and forwarded calls in the record that of() picks by protocol version,
 * which must be 2, 3 or 4. Lookups and forwarded calls search their list for an entry with the
 * same key and add to it. Once a list holds 64 entries a new key is dropped, while the keys
 * already in it go on counting.
 */
#include "stats.hpp"

namespace portmap {

void statistics::call(uint32_t version, uint32_t procedure) {
  if (procedure < stat_procedures) ++of(version).calls[procedure];
}

void statistics::lookup(uint32_t version, uint32_t program, uint32_t program_version, const std::string &netid,
                        bool found) {
  std::vector<lookup_count> &list = of(version).lookups;
  for (lookup_count &c : list)
    if (c.program == program && c.version == program_version && c.netid == netid) {
      ++(found ? c.success : c.failure);
      return;
    }
  if (list.size() >= stat_list_limit) return;
  lookup_count c{program, program_version, netid};
  ++(found ? c.success : c.failure);
  list.push_back(c);
}

void statistics::forwarded(uint32_t version, uint32_t program, uint32_t program_version, uint32_t procedure,
                           const std::string &netid, bool success, bool indirect) {
  std::vector<indirect_count> &list = of(version).indirect;
  indirect_count *c = nullptr;
  for (indirect_count &e : list)
    if (e.program == program && e.version == program_version && e.procedure == procedure && e.netid == netid) c = &e;
  if (!c) {
    if (list.size() >= stat_list_limit) return;
    list.push_back(indirect_count{program, program_version, procedure, netid});
    // The address is taken after the push, because push_back may move the entries.
    c = &list.back();
  }
  ++(success ? c->success : c->failure);
  if (indirect) ++c->indirect;
}

} // namespace portmap
