#include "state_file.hpp"

#include <cstdio>
#include <sstream>

#include "address.hpp"
#include "liveness.hpp"
#include "log.hpp"
#include "system.hpp"
#include "tolvar/rpc.h"

namespace portmap {

namespace {

// Starts with # so that decode_state passes over it as a comment.
constexpr const char *header = "# tolvar-portmap mappings 1: program version netid address owner via";

// Splitting the line has already removed spaces, so this adds the length limit and refuses other
// control characters.
bool plain_word(const std::string &text, std::size_t limit) {
  if (text.empty() || text.size() > limit) return false;
  for (char c : text)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

} // namespace

std::string encode_state(const mapping_table &table) {
  std::string text = std::string(header) + "\n";
  for (const mapping_entry &e : table.entries()) {
    // The portmapper adds its own mappings at each start from the current settings, so saved ones
    // could only be stale.
    if (e.own) continue;
    // A TCP mapping at port 2049 ends its address in 8.1, as 8 * 256 + 1 = 2049; the last word
    // records whether it came over the local socket.
    text += std::to_string(e.program) + " " + std::to_string(e.version) + " " + e.netid + " " + e.uaddr + " " +
            e.owner + " " + (e.local ? "local" : "network") + "\n";
  }
  return text;
}

std::vector<mapping_entry> decode_state(const std::string &text, std::string *problems) {
  std::vector<mapping_entry> entries;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    mapping_entry e;
    std::string via, extra;
    // Exactly six fields are needed, so a seventh spoils the line. The netid is judged together
    // with via, because what is accepted depends on it.
    if ((fields >> e.program >> e.version >> e.netid >> e.uaddr >> e.owner >> via) && !(fields >> extra) &&
        plain_word(e.netid, netid_max) && plain_word(e.uaddr, uaddr_max) && plain_word(e.owner, owner_max) &&
        (via == "local" || via == "network") && accepted_netid(e.netid, via == "local")) {
      e.local = via == "local";
      entries.push_back(e);
    } else {
      *problems += "line " + std::to_string(number) + " is not a mapping\n";
    }
  }
  return entries;
}

bool save_state(const std::string &path, const mapping_table &table, std::string *error) {
  return sys::replace_file(path, encode_state(table), error);
}

std::optional<std::vector<mapping_entry>> load_state(const std::string &path, std::string *error) {
  std::string text;
  switch (sys::read_private_file(path, &text, error)) {
  case sys::private_file::missing:
    return std::vector<mapping_entry>{}; // not written yet
  case sys::private_file::refused:
    return std::nullopt;
  case sys::private_file::found:
    break;
  }
  std::string problems;
  std::vector<mapping_entry> entries = decode_state(text, &problems);
  if (!problems.empty()) log_line("%s: %s", path.c_str(), problems.c_str());
  return entries;
}

std::vector<mapping_entry> keep_answering(std::vector<mapping_entry> entries, std::chrono::milliseconds per_call,
                                          std::chrono::milliseconds budget) {
  std::vector<liveness> verdict = check_servers(entries, per_call, budget);
  auto sibling_alive = [&](const mapping_entry &e) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (verdict[i] != liveness::dead && protocol_of(entries[i].netid) && entries[i].program == e.program &&
          entries[i].version == e.version && entries[i].owner == e.owner)
        return true;
    return false;
  };
  std::vector<mapping_entry> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const mapping_entry &e = entries[i];
    bool keep = protocol_of(e.netid) ? verdict[i] != liveness::dead : sibling_alive(e);
    if (keep)
      kept.push_back(e);
    else
      log_line("dropped %lu %lu %s %s: its server does not answer", static_cast<unsigned long>(e.program),
               static_cast<unsigned long>(e.version), e.netid.c_str(), e.uaddr.c_str());
  }
  return kept;
}

} // namespace portmap
