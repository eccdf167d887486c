// Program names and numbers from the RPC database file (/etc/rpc): lines of
// "name number [aliases...]", with # comments. The library itself has no
// such lookup; tools that show or accept service names read the file here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct rpc_name {
  std::string name;
  uint32_t number;
  std::vector<std::string> aliases;
};

class rpc_names {
public:
  // Reads the file; a missing or unreadable file gives an empty table.
  explicit rpc_names(const char *path = "/etc/rpc");

  // The first name given to number, or null.
  const char *name_of(uint32_t number) const;
  // The number of a name or alias.
  std::optional<uint32_t> number_of(const std::string &name) const;

private:
  std::vector<rpc_name> entries_;
};

// A program argument: a number (parse_number), or a name known to names.
std::optional<uint32_t> parse_program(const std::string &text, const rpc_names &names);

// A 32-bit unsigned number, decimal or 0x-hexadecimal, with nothing after it.
std::optional<uint32_t> parse_number(const std::string &text);

} // namespace tools
