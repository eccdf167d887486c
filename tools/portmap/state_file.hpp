// The state file of --state: the registered mappings, one a line, so that
// servers need not register again after the portmapper restarts. It is
// written whole after every change and read back at start, where only the
// mappings whose server still answers are kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mappings.hpp"

namespace portmap {

// The file's text for the registered mappings of a table.
std::string encode_state(const mapping_table &table);
// The mappings of a file's text; lines that are not mappings are skipped,
// each with a line in *problems.
std::vector<mapping_entry> decode_state(const std::string &text, std::string *problems);

bool save_state(const std::string &path, const mapping_table &table, std::string *error);
// The mappings of the file; none when it does not exist yet, nothing (with
// the reason in *error) when it cannot be read.
std::optional<std::vector<mapping_entry>> load_state(const std::string &path, std::string *error);

// Keeps the mappings whose server answers a call of procedure 0 within
// per_call (over the mapping's own protocol, at the loopback address; all
// are asked at once). The IPv6 and local mappings, which this check cannot
// reach, are kept when a udp or tcp mapping of the same program, version
// and owner was not found dead. The whole check stops after `budget`;
// mappings it had no time for are kept.
std::vector<mapping_entry> keep_answering(std::vector<mapping_entry> entries, std::chrono::milliseconds per_call,
                                          std::chrono::milliseconds budget);

} // namespace portmap
