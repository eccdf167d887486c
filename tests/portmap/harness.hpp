// The portmapper under test: tolvar-portmap started in the foreground inside
// the namespace runner (with no rpcbind: TOLVAR_NETNS_RPCBIND=0), its log in
// a file of the test's own, and the programs the tests drive against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interop/interop.hpp"

namespace portmap_test {

inline constexpr uint32_t pmap_program = 100000;

// Paths from the environment ctest sets.
const char *portmap_path();   // TOLVAR_PORTMAP
const char *rpcinfo_path();   // TOLVAR_RPCINFO (tolvar-rpcinfo)
const char *catalogue_path(); // TOLVAR_CATALOGUE_SERVER

struct running_portmap {
  interop::process process;
  std::string log_file;
  uint16_t port = 111;
  // What it wrote on the standard error so far.
  std::string log() const;
};

// Starts `tolvar-portmap --foreground ARGS` and waits (5 s at most) until it
// answers procedure 0 over UDP at 127.0.0.1:port; on failure the process is
// stopped and a test failure added.
running_portmap start_portmap(std::vector<std::string> args = {}, uint16_t port = 111);

// True when a portmapper answers procedure 0 of version 2 over UDP there.
bool answers_null(const std::string &address = "127.0.0.1", uint16_t port = 111, const char *netns = nullptr);

// argv to be run as the user nobody. A program of this build is first
// copied, with the library it loads, to a folder every user can read: the
// build may sit where nobody cannot (a private temporary, /root).
std::vector<std::string> as_nobody(std::vector<std::string> argv);

// `rpcinfo ARGS` (Debian's), stdout and stderr together.
int rpcinfo(const std::vector<std::string> &args, std::string *output, int timeout_seconds = 20);

// The lines of a listing with the port column (the 4th field) replaced by
// "PORT" for programs other than the portmapper, so that two runs compare.
std::string normalised_listing(const std::string &listing);

} // namespace portmap_test
