// tolvar-rpcgen's command line: rpcgen's options, read from one table made
// of the driver's own options and what every back end declares (the flag of
// each of its files, the flag of its set, its own options).
#pragma once

#include <string>
#include <vector>

#include "backend.hpp"
#include "preprocess.hpp"

namespace rpcgen {

struct command {
  settings common;
  preprocess_options pre;
  std::string input;
  std::string output;    // -o
  bool all = false;      // -a: the sets and their samples
  bool describe = false; // --describe: the checked model as JSON, for tests
  bool help = false;     // --help
  bool version = false;  // --version
  bool nettype = false;  // -s given
  // One file asked for by its flag: written to -o or the standard output.
  const backend *only_backend = nullptr;
  const output_kind *only = nullptr;
  std::vector<const backend *> sets; // sets asked for by their flags; none: the default back end's
  std::vector<std::string> warnings; // options accepted and ignored
};

// Fills cmd from the arguments; the text of a usage error, or empty.
std::string parse_command_line(int argc, char **argv, command &cmd);

// The usage, listing every option of the table.
std::string usage_text();

} // namespace rpcgen
