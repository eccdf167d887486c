// What the command line sets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mappings.hpp"

namespace portmap {

inline constexpr const char *program_name = "tolvar-portmap";
inline constexpr const char *default_local_socket = "/run/rpcbind.sock";
inline constexpr std::chrono::milliseconds default_idle_limit{30000};

struct settings {
  uint16_t port = 111;
  bool foreground = false;
  std::string state_file;      // empty: no persistence
  bool allow_indirect = false; // CALLIT, BCAST and INDIRECT
  bool udp_large_answers = false;
  std::string local_socket; // empty: none
  std::size_t mapping_limit = default_mapping_limit;
  bool as_service = false; // started by the Windows service manager
  // A TCP or local connection with nothing read and no reply waiting for
  // this long is ended.
  std::chrono::milliseconds idle_limit = default_idle_limit;
};

// The command: run the portmapper, or (Windows) install or remove the service.
enum class command { run, install, uninstall, help, version };

struct command_line {
  command what = command::run;
  settings options;
  std::vector<std::string> service_arguments; // the options, as given, for install
};

// Parses argv; nothing, with a message on the standard error, when it is
// not a valid command line.
std::optional<command_line> parse_command_line(int argc, char **argv);

// The usage text.
void print_usage(bool to_error);

} // namespace portmap
