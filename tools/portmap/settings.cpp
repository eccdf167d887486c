/*
 * Turns the command line into a command, the settings for it and the arguments that install stores
 * for the service. parse_command_line walks the arguments once, checks numbers through number()
 * and fills all three as it goes. A wrong argument is reported on standard error and yields no
 * result, so a caller never sees half-read settings.
 */
#include "settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local_socket.hpp"

namespace portmap {

namespace {

// The whole text must be a decimal number within low and high: "80x" stops at the x and is
// refused. strtoul would accept a minus sign and wrap the value round, hence the test of the first
// character. On overflow it returns the largest unsigned long, which is above every upper bound
// used here.
std::optional<unsigned long> number(const char *text, unsigned long low, unsigned long high) {
  if (!text || !*text) return std::nullopt;
  char *end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end || value < low || value > high || text[0] == '-') return std::nullopt;
  return value;
}

} // namespace

void print_usage(bool to_error) {
  std::FILE *out = to_error ? stderr : stdout;
  std::fprintf(out,
               "Usage: %s [--foreground] [--port N] [--state FILE] [--allow-indirect]\n"
               "       [--udp-large-answers] [--max-mappings N] [--idle-timeout SECONDS]\n"
               "       [--local-socket PATH|none]\n",
               program_name);
  // Support for the local socket serves as the test of the platform: the service commands are
  // listed only where there is none.
  if (!local_socket::supported()) std::fprintf(out, "       %s install [options] | uninstall\n", program_name);
  std::fprintf(out, "       %s --help | --version\n", program_name);
  std::fprintf(out,
               "  --foreground        stay in the foreground and log each change on standard error\n"
               "  --port N            serve on port N instead of 111\n"
               "  --state FILE        keep the mappings in FILE across restarts\n"
               "  --allow-indirect    forward indirect calls (CALLIT), over UDP only\n"
               "  --udp-large-answers send answers larger than their request to remote UDP senders\n"
               "  --max-mappings N    refuse registrations beyond N mappings (default %lu)\n"
               "  --idle-timeout S    end TCP connections idle for S seconds (default %lu)\n",
               static_cast<unsigned long>(default_mapping_limit),
               static_cast<unsigned long>(default_idle_limit.count() / 1000));
  if (local_socket::supported())
    std::fprintf(out, "  --local-socket PATH the local registration socket (default %s on port 111)\n",
                 default_local_socket);
}

std::optional<command_line> parse_command_line(int argc, char **argv) {
  command_line line;
  // Only the first argument can name a command; install or uninstall further on is reported as
  // unknown.
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "install") == 0)
    line.what = command::install, ++i;
  else if (i < argc && std::strcmp(argv[i], "uninstall") == 0)
    line.what = command::uninstall, ++i;
  bool local_given = false;
  for (; i < argc; ++i) {
    const char *arg = argv[i];
    // Null when arg is the last one, which takes_value reports before anything reads it.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto takes_value = [&](const char *what) {
      if (!value) std::fprintf(stderr, "%s: %s needs %s\n", program_name, arg, what);
      return value != nullptr;
    };
    // the number after arg, or nothing after saying what was wrong
    auto number_value = [&](const char *what, unsigned long low, unsigned long high,
                            const char *wrong) -> std::optional<unsigned long> {
      // A missing value and a bad one get different messages, both printed here, so callers just
      // return when nothing comes back.
      if (!takes_value(what)) return std::nullopt;
      auto n = number(value, low, high);
      if (!n) std::fprintf(stderr, "%s: %s is not %s\n", program_name, value, wrong);
      return n;
    };
    // Answers at once, whatever command came before and without looking at the arguments after it;
    // a wrong argument before it has already ended the parse.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      line.what = command::help;
      return line;
    }
    if (std::strcmp(arg, "--version") == 0) {
      line.what = command::version;
      return line;
    }
    if (std::strcmp(arg, "--foreground") == 0 || std::strcmp(arg, "-f") == 0) {
      line.options.foreground = true;
    } else if (std::strcmp(arg, "--allow-indirect") == 0) {
      line.options.allow_indirect = true;
    } else if (std::strcmp(arg, "--udp-large-answers") == 0) {
      line.options.udp_large_answers = true;
    } else if (std::strcmp(arg, "--service") == 0) {
      line.options.as_service = true;
      continue; // the service manager's own flag, not repeated by install
    } else if (std::strcmp(arg, "--port") == 0) {
      auto port = number_value("a port number", 1, 65535, "a port number");
      if (!port) return std::nullopt;
      // The range check makes this cast exact: 65535 is the largest value that gets here.
      line.options.port = uint16_t(*port);
      // An option with a value adds two entries: its name here, then arg moves on to the value,
      // which the push at the end of the loop adds. So "--port 2111" is stored as "--port" and
      // "2111", and the extra step of i keeps the value from being read as an option.
      line.service_arguments.push_back(arg);
      arg = argv[++i];
    } else if (std::strcmp(arg, "--max-mappings") == 0) {
      auto limit = number_value("a number", 1, 1000000, "a number of mappings (1 to 1000000)");
      if (!limit) return std::nullopt;
      line.options.mapping_limit = *limit;
      line.service_arguments.push_back(arg);
      arg = argv[++i];
    } else if (std::strcmp(arg, "--idle-timeout") == 0) {
      auto seconds = number_value("a number of seconds", 1, 86400, "a number of seconds (1 to 86400)");
      if (!seconds) return std::nullopt;
      line.options.idle_limit = std::chrono::seconds(*seconds);
      line.service_arguments.push_back(arg);
      arg = argv[++i];
    } else if (std::strcmp(arg, "--state") == 0) {
      if (!takes_value("a file")) return std::nullopt;
      line.options.state_file = value;
      line.service_arguments.push_back(arg);
      arg = argv[++i];
    } else if (std::strcmp(arg, "--local-socket") == 0 && local_socket::supported()) {
      if (!takes_value("a path or none")) return std::nullopt;
      // An empty path means no local socket, which is how run_portmapper reads it.
      line.options.local_socket = std::strcmp(value, "none") == 0 ? "" : value;
      // Needed apart from the path, because "none" leaves it empty too and the default below must
      // not bring the socket back.
      local_given = true;
      line.service_arguments.push_back(arg);
      arg = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", program_name, arg);
      print_usage(true);
      return std::nullopt;
    }
    // Adds a plain flag, or the value of an option whose name was added above, in the order given.
    line.service_arguments.push_back(arg);
  }
  // Beside another portmapper (another port) the local socket is that
  // one's unless a path is given.
  if (!local_given && local_socket::supported() && line.options.port == 111)
    line.options.local_socket = default_local_socket;
  return line;
}

} // namespace portmap
