// tolvar-rpcinfo: asks portmappers and RPC servers what they serve, in the
// manner of the classic rpcinfo, through the Tolvar library.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "commands.hpp"
#include "rpc_names.hpp"
#include "tolvar/rpc.h"

namespace {

// The usage, on standard error after a mistake (status 1), on standard
// output when asked for (status 0).
int usage(std::FILE *out = stderr, int status = 1) {
  const char *forms[] = {"-p [host]",          "-u host prognum [versnum]", "-t host prognum [versnum]",
                         "-b prognum versnum", "-d prognum versnum",        "-h | --help",
                         "--version"};
  // Only the first form carries the word; the empty lead that replaces it is padded to the same
  // six columns, so the forms line up.
  const char *lead = "Usage:";
  for (const char *form : forms) {
    std::fprintf(out, "%-6s %s %s\n", lead, tools::program_name, form);
    lead = "";
  }
  std::fprintf(out, "A host is a name, a.b.c.d, or a.b.c.d.port to reach a server (or, with -p,\n"
                    "a portmapper) on that port without asking the portmapper.\n");
  return status;
}

// Prints the complaint itself, so a caller that gets nullopt just returns 1, without the usage
// text.
std::optional<uint32_t> program_argument(const char *text, const tools::rpc_names &names) {
  std::optional<uint32_t> program = tools::parse_program(text, names);
  if (!program) std::fprintf(stderr, "%s: %s is unknown service\n", tools::program_name, text);
  return program;
}

std::optional<uint32_t> version_argument(const char *text) {
  std::optional<uint32_t> version = tools::parse_number(text);
  if (!version) std::fprintf(stderr, "%s: %s is illegal version number\n", tools::program_name, text);
  return version;
}

int run(int argc, char **argv) {
  // Help counts as asked for only when it stands alone: "-h x" reaches the switch's default and
  // ends with the usage on stderr and status 1.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) return usage(stdout, 0);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (Tolvar) %s\n", tools::program_name, TOLVAR_VERSION_STRING);
    return 0;
  }
  // An option is exactly a dash and one character, so "-u111" or a bare "-" gets the usage, and
  // argv[1][1] below is never the terminator.
  if (argc < 2 || std::strlen(argv[1]) != 2 || argv[1][0] != '-') return usage();
  const char command = argv[1][1];
  char **rest = argv + 2;
  const int count = argc - 2;
  // Built only here, so help, version and malformed options do not read /etc/rpc.
  tools::rpc_names names;

  switch (command) {
  case 'p':
    if (count > 1) return usage();
    return tools::list_registrations(count == 1 ? rest[0] : nullptr, names);
  case 'u':
  case 't': {
    if (count < 2 || count > 3) return usage();
    std::optional<uint32_t> program = program_argument(rest[1], names);
    if (!program) return 1;
    std::optional<uint32_t> version;
    // An omitted version stays empty, which makes ping find out the served versions; a bad one has
    // already been reported.
    if (count == 3 && !(version = version_argument(rest[2]))) return 1;
    return tools::ping(rest[0], *program, version, command == 'u' ? "udp" : "tcp");
  }
  case 'd':
  case 'b': {
    if (count != 2) return usage();
    // No host comes first in these forms, so the program is rest[0], not rest[1].
    std::optional<uint32_t> program = program_argument(rest[0], names);
    if (!program) return 1;
    std::optional<uint32_t> version = version_argument(rest[1]);
    if (!version) return 1;
    return command == 'd' ? tools::unregister(*program, *version) : tools::broadcast(*program, *version);
  }
  default:
    return usage();
  }
}

} // namespace

int main(int argc, char **argv) {
  // no window: the library prints its own reports on the console
  if (!RPCInit(0)) {
    std::fprintf(stderr, "%s: the library could not start the socket service\n", tools::program_name);
    return 1;
  }
  // run returns on its own paths instead of exiting, so RPCExit follows even after -h or a usage
  // mistake.
  int status = run(argc, argv);
  RPCExit();
  return status;
}
