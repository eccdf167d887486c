/*
 * Keeps the table as one vector: the portmapper's own entries form a prefix of own_ elements, and
 * registrations follow in order of arrival. A new registration has its address checked, then is
 * compared with existing entries, then is held against the limits; restoring saved entries takes
 * the same path. Lookups and removals scan the vector, and removal passes over the prefix, so own_
 * stays right.
 */
#include "mappings.hpp"

#include <algorithm>

#include "address.hpp"

namespace portmap {

uint32_t protocol_of(const std::string &netid) {
  if (netid == "udp") return 17;
  if (netid == "tcp") return 6;
  return 0;
}

const char *netid_of(uint32_t protocol) {
  if (protocol == 17) return "udp";
  if (protocol == 6) return "tcp";
  return nullptr;
}

bool accepted_netid(const std::string &netid, bool from_local_socket) {
  if (netid == "udp" || netid == "tcp" || netid == "udp6" || netid == "tcp6") return true;
  return from_local_socket && (netid == "local" || netid == "unix");
}

namespace {

// The address must be of the netid's family, so that version 2 and the
// forwarding of calls can rely on it.
bool valid_address(const mapping_entry &entry) {
  // Refusing empty text here also makes the look at the first character below valid.
  if (entry.uaddr.empty() || entry.uaddr.size() > uaddr_max) return false;
  if (entry.netid == "udp" || entry.netid == "tcp") {
    std::optional<endpoint> where = parse_ipv4_uaddr(entry.uaddr);
    return where && where->port != 0;
  }
  if (entry.netid == "udp6" || entry.netid == "tcp6") {
    std::optional<uint16_t> port = uaddr_port(entry.uaddr);
    // The colon tells an IPv6 address from the dotted IPv4 form, which has none.
    return port && *port != 0 && entry.uaddr.find(':') != std::string::npos;
  }
  return entry.uaddr[0] == '/';
}

} // namespace

void mapping_table::add_own(mapping_entry entry) {
  entry.own = true;
  entries_.insert(entries_.begin() + std::ptrdiff_t(own_), std::move(entry));
  ++own_;
}

// Indexed by the enum's value, so the texts must stay in the order of set_outcome.
const char *outcome_text(set_outcome outcome) {
  static constexpr const char *texts[] = {
      "added",
      "already mapped",
      "another address is mapped",
      "not an address of its netid",
      "its owner holds its share of the table",
      "the table is full",
  };
  return texts[static_cast<int>(outcome)];
}

// With a limit of 4096 an owner may hold 1024 and 512 places are kept back; a limit below 4 still
// allows each owner one.
std::size_t owner_share(std::size_t limit) { return limit / 4 ? limit / 4 : 1; }
std::size_t superuser_room(std::size_t limit) { return limit / 8; }

set_outcome mapping_table::set(mapping_entry entry) {
  if (!valid_address(entry)) return set_outcome::bad_address;
  std::size_t owned = 0;
  for (const mapping_entry &e : entries_) {
    // Comes before the limits, so repeating a SET succeeds even when the table or the owner's
    // share is full.
    if (e.program == entry.program && e.version == entry.version && e.netid == entry.netid)
      return e.uaddr == entry.uaddr ? set_outcome::already : set_outcome::other_address;
    if (!e.own && e.owner == entry.owner) ++owned;
  }
  if (!(entry.local && entry.owner == "superuser")) {
    // With a limit of 4096, ordinary owners are refused from 3584 registrations on, while the
    // superuser can go up to 4096.
    if (registered() >= limit_ - superuser_room(limit_)) return set_outcome::full;
    if (owned >= owner_share(limit_)) return set_outcome::share_used;
  } else if (registered() >= limit_) {
    return set_outcome::full;
  }
  entry.own = false;
  entries_.push_back(std::move(entry));
  return set_outcome::added;
}

std::vector<mapping_entry> mapping_table::unset(uint32_t program, uint32_t version, const std::string &netid,
                                                const requester &who, std::vector<mapping_entry> *refused) {
  auto matches = [&](const mapping_entry &e) {
    return !e.own && e.program == program && e.version == version && (netid.empty() || e.netid == netid);
  };
  // A process on the local socket may also remove what came over the network, whoever it is.
  auto removable = [&](const mapping_entry &e) {
    if (!who.local) return !e.local;
    return who.superuser() || e.owner == who.owner || !e.local;
  };
  std::vector<mapping_entry> removed;
  auto kept = std::remove_if(entries_.begin(), entries_.end(), [&](mapping_entry &e) {
    if (!matches(e)) return false;
    if (!removable(e)) {
      if (refused) refused->push_back(e);
      return false;
    }
    removed.push_back(e);
    return true;
  });
  entries_.erase(kept, entries_.end());
  return removed;
}

const mapping_entry *mapping_table::find(uint32_t program, uint32_t version, const std::string &netid,
                                         bool any_version) const {
  const mapping_entry *other = nullptr;
  for (const mapping_entry &e : entries_) {
    if (e.program != program || e.netid != netid) continue;
    if (e.version == version) return &e;
    // Overwritten at each match, so the last one in table order is left, not the highest version.
    other = &e;
  }
  return any_version ? other : nullptr;
}

void mapping_table::restore(std::vector<mapping_entry> entries) {
  // Cuts back to the prefix. Saved entries that set refuses are dropped without notice.
  entries_.resize(own_);
  for (mapping_entry &e : entries) set(std::move(e));
}

} // namespace portmap
