// The portmapper's table: every mapping of a program and version on a
// transport (netid) to a universal address, in the order of registration,
// as versions 3 and 4 see it. Version 2 sees the IPv4 "udp" and "tcp"
// mappings as (program, version, protocol, port).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace portmap {

// Limits checked on every argument before anything is allocated for it.
inline constexpr uint32_t netid_max = 16;
inline constexpr uint32_t uaddr_max = 128;
inline constexpr uint32_t owner_max = 64;
inline constexpr std::size_t default_mapping_limit = 4096;

struct mapping_entry {
  uint32_t program = 0;
  uint32_t version = 0;
  std::string netid;
  std::string uaddr;
  std::string owner;  // "superuser", a user number, or "unknown"
  bool local = false; // registered through the local socket
  bool own = false;   // the portmapper's own, never removed
};

// Who asks for a change: a sender of the loopback network (owner
// "unknown"), or a process on the local socket with its owner.
struct requester {
  bool local = false;
  std::string owner = "unknown";
  bool superuser() const { return local && owner == "superuser"; }
};

// The protocol number of version 2 for a netid, or 0.
uint32_t protocol_of(const std::string &netid);
// The netid of a version 2 protocol number, or null.
const char *netid_of(uint32_t protocol);
// A netid this portmapper keeps: udp, tcp, udp6, tcp6, and the local ones
// (local, unix) only from the local socket.
bool accepted_netid(const std::string &netid, bool from_local_socket);

// What became of a SET.
enum class set_outcome {
  added,
  already,       // the same address is mapped already
  other_address, // another address is mapped for the program, version and netid
  bad_address,   // not an address of the netid's family
  share_used,    // the owner has its share of the table
  full,          // the table is full, or all but the superuser's room is taken
};
const char *outcome_text(set_outcome outcome);

// One bound for all owners, shared so that no owner can take the table from
// the others: each owner other than the superuser may hold a quarter of it,
// and the last eighth is kept for the superuser. Network registrations
// (owner "unknown") count as one owner.
std::size_t owner_share(std::size_t limit);
std::size_t superuser_room(std::size_t limit);

class mapping_table {
public:
  explicit mapping_table(std::size_t limit = default_mapping_limit) : limit_(limit) {}

  // The portmapper's own mappings, listed before any other.
  void add_own(mapping_entry entry);

  // Adds a mapping unless one of the same program, version and netid
  // exists, within the owner's share of the bound. The SET succeeds on
  // added and already.
  set_outcome set(mapping_entry entry);

  // Removes the mappings of program and version (of one netid, or of all
  // when netid is empty) that the requester may remove: a change through
  // the network may remove only mappings made through the network; through
  // the local socket, the superuser removes any and others their own.
  // Answers the mappings removed; those that matched but were not the
  // requester's to remove go to *refused when it is given.
  std::vector<mapping_entry> unset(uint32_t program, uint32_t version, const std::string &netid, const requester &who,
                                   std::vector<mapping_entry> *refused = nullptr);

  // The mapping of program and version on netid; with any_version, when that
  // version is not mapped, the last mapped version of the program on that
  // netid (so that the caller learns the versions from the server).
  const mapping_entry *find(uint32_t program, uint32_t version, const std::string &netid, bool any_version) const;

  const std::vector<mapping_entry> &entries() const { return entries_; }
  // Mappings other than the portmapper's own.
  std::size_t registered() const { return entries_.size() - own_; }
  std::size_t limit() const { return limit_; }

  // Replaces the registered mappings (the portmapper's own stay).
  void restore(std::vector<mapping_entry> entries);

private:
  std::vector<mapping_entry> entries_;
  std::size_t own_ = 0;
  std::size_t limit_;
};

} // namespace portmap
