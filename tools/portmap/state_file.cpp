/*
 * Keeps the mappings across restarts as a text file with one mapping a line. save_state encodes
 * the table and replaces the file; load_state reads it back, dropping and logging lines that do
 * not parse. keep_answering then filters the loaded entries by calling their servers, since a
 * server may have gone while the portmapper was down. Load, filter and restore run in that order
 * before serving starts.
 */
#include "state_file.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "address.hpp"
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

// A server answered when any reply came back, an error reply included.
bool answers(const mapping_entry &e) {
  std::optional<endpoint> where = parse_ipv4_uaddr(e.uaddr);
  if (!where) return false;
  // Only the port is taken from the saved address; the call goes to the loopback host, because the
  // servers registered here run on this machine.
  sockaddr_in address = sockaddr_of(endpoint{loopback_host, where->port});
  // An invalid socket makes the client open its own, which clnt_destroy then closes.
  SOCKET sock = INVALID_SOCKET;
  const timeval second = {1, 0};
  rpc_client *client = e.netid == "udp" ? clntudp_create(&address, e.program, e.version, second, &sock)
                                        : clnttcp_create(&address, e.program, e.version, &sock, 0, 0);
  if (!client) return false;
  // Procedure 0 takes and returns nothing by convention, so calling it has no effect on the
  // server.
  rpc_status status = clnt_call(client, 0, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_void, nullptr, second);
  clnt_destroy(client);
  switch (status) {
  case RPC_STAT_SUCCESS:
  case RPC_STAT_VERS_MISMATCH:
  case RPC_STAT_AUTH_ERROR:
  case RPC_STAT_PROG_UNAVAIL:
  case RPC_STAT_PROG_VERS_MISMATCH:
  case RPC_STAT_PROC_UNAVAIL:
  case RPC_STAT_CANT_DECODE_ARGS:
  case RPC_STAT_CANT_DECODE_RES:
    return true;
  // Timeouts and failures to send or receive land here: no reply was seen.
  default:
    return false;
  }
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
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) return std::vector<mapping_entry>{}; // not written yet
    std::fclose(probe);
    *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::string problems;
  std::vector<mapping_entry> entries = decode_state(text.str(), &problems);
  if (!problems.empty()) log_line("%s: %s", path.c_str(), problems.c_str());
  return entries;
}

// Works in two passes: udp and tcp entries are probed first, then the others are judged by those
// results. If a program's tcp entry answers and its udp entry does not, the tcp entry stays, the
// udp one goes, and a local entry of the same version and owner stays.
std::vector<mapping_entry> keep_answering(std::vector<mapping_entry> entries, std::chrono::seconds budget) {
  auto end = std::chrono::steady_clock::now() + budget;
  std::vector<char> alive(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const mapping_entry &e = entries[i];
    if (!protocol_of(e.netid)) continue;
    // Entries not reached in time count as alive, so a slow check does not lose mappings. The
    // clock is read between probes, so the last one may run past the end.
    if (std::chrono::steady_clock::now() >= end || sys::stop_requested()) {
      alive[i] = 1;
      continue;
    }
    alive[i] = answers(e);
  }
  // Entries that were not probed keep alive at 0, so they cannot vouch for one another.
  auto sibling_alive = [&](const mapping_entry &e) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (alive[i] && entries[i].program == e.program && entries[i].version == e.version && entries[i].owner == e.owner)
        return true;
    return false;
  };
  std::vector<mapping_entry> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const mapping_entry &e = entries[i];
    bool keep = protocol_of(e.netid) ? alive[i] != 0 : sibling_alive(e);
    if (keep)
      kept.push_back(e);
    else
      log_line("dropped %lu %lu %s %s: its server does not answer", static_cast<unsigned long>(e.program),
               static_cast<unsigned long>(e.version), e.netid.c_str(), e.uaddr.c_str());
  }
  return kept;
}

} // namespace portmap
