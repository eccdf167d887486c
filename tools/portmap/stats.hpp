// The counts that version 4's GETSTAT answers: calls of every procedure of
// each version, successful changes, and the outcome of address lookups and
// indirect calls by program. The lists are bounded, so that callers who ask
// for many programs cannot make them grow without end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace portmap {

inline constexpr int stat_procedures = 13; // procedures 0 to 12
inline constexpr std::size_t stat_list_limit = 64;

struct lookup_count {
  uint32_t program;
  uint32_t version;
  std::string netid;
  int32_t success = 0;
  int32_t failure = 0;
};

struct indirect_count {
  uint32_t program;
  uint32_t version;
  uint32_t procedure;
  std::string netid;
  int32_t success = 0;
  int32_t failure = 0;
  int32_t indirect = 0;
};

struct version_stats {
  int32_t calls[stat_procedures] = {};
  int32_t sets = 0;
  int32_t unsets = 0;
  std::vector<lookup_count> lookups;
  std::vector<indirect_count> indirect;
};

class statistics {
public:
  // Index 0, 1, 2 for versions 2, 3, 4.
  version_stats &of(uint32_t version) { return versions_[version - 2]; }
  const version_stats &of(uint32_t version) const { return versions_[version - 2]; }

  void call(uint32_t version, uint32_t procedure);
  void lookup(uint32_t version, uint32_t program, uint32_t program_version, const std::string &netid, bool found);
  void forwarded(uint32_t version, uint32_t program, uint32_t program_version, uint32_t procedure,
                 const std::string &netid, bool success, bool indirect);

private:
  version_stats versions_[3];
};

} // namespace portmap
