/*
 * Loads the RPC database into a table once, at construction, and answers lookups by scanning it in
 * file order, so the first match wins when entries repeat. Numbers in the file and on the command
 * line pass through the same strict parser.
 */
#include "rpc_names.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tools {

rpc_names::rpc_names(const char *path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // Cutting at the hash first lets a comment follow an entry; a line left without both a name
    // and a number is skipped below.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    rpc_name entry;
    std::string number;
    if (!(words >> entry.name >> number)) continue;
    std::optional<uint32_t> value = parse_number(number);
    if (!value) continue;
    entry.number = *value;
    for (std::string alias; words >> alias;) entry.aliases.push_back(alias);
    entries_.push_back(std::move(entry));
  }
}

// The pointer belongs to the table's entry and must not outlive the table.
const char *rpc_names::name_of(uint32_t number) const {
  for (const rpc_name &entry : entries_)
    if (entry.number == number) return entry.name.c_str();
  return nullptr;
}

std::optional<uint32_t> rpc_names::number_of(const std::string &name) const {
  for (const rpc_name &entry : entries_) {
    if (entry.name == name) return entry.number;
    for (const std::string &alias : entry.aliases)
      if (alias == name) return entry.number;
  }
  return std::nullopt;
}

std::optional<uint32_t> parse_number(const std::string &text) {
  // decimal, or hexadecimal after 0x as program numbers are often written
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // At most ten decimal or eight hexadecimal digits, leading zeros included, so strtoull cannot
  // overflow.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  // Refuses the signs and leading spaces that strtoull would accept, as in "-1".
  for (char c : digits)
    if (!(c >= '0' && c <= '9') && !(hex && std::isxdigit(static_cast<unsigned char>(c)))) return std::nullopt;
  unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // Ten digits can still exceed 32 bits: 4294967296 is refused here.
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> parse_program(const std::string &text, const rpc_names &names) {
  // The first character decides: a name that starts with a digit is never looked up.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return parse_number(text);
  return names.number_of(text);
}

} // namespace tools
