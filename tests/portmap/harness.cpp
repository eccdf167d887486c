/*
 * Starts a portmapper for a test, probes it, and prepares the commands and listings that tests
 * compare. start_portmap launches the process with its own log file and polls it through
 * answers_null; the running_portmap it returns reads that file afresh at each log() call. The
 * program paths come from the environment, with fallbacks. as_nobody only builds a command line
 * for the caller to run, though it may copy files first.
 */
#include "portmap/harness.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "portmap/wire.hpp"

namespace portmap_test {

namespace {
// A variable that is set but empty counts as unset.
const char *env_or(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value && *value ? value : fallback;
}
} // namespace

const char *portmap_path() { return env_or("TOLVAR_PORTMAP", "tolvar-portmap"); }
const char *rpcinfo_path() { return env_or("TOLVAR_RPCINFO", "tolvar-rpcinfo"); }
const char *catalogue_path() { return env_or("TOLVAR_CATALOGUE_SERVER", "catalogue-server"); }

std::string running_portmap::log() const {
  std::ifstream in(log_file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool answers_null(const std::string &address, uint16_t port, const char *netns) {
  int s = wire::make_socket(SOCK_DGRAM, netns);
  if (s < 0) return false;
  // Static, so each probe has an xid of its own, while the retries within one probe repeat it: a
  // late answer to an earlier try still carries the right one.
  static uint32_t xid = 0x51000000;
  // sent again every 300 ms for 3 s: quick while a portmapper is starting,
  // patient with one slowed by a loaded machine
  const wire::bytes message = wire::call(++xid, pmap_program, 2, 0);
  std::optional<wire::bytes> answer;
  for (int i = 0; i < 10 && !answer; ++i) answer = wire::udp_exchange(s, address, port, message, 300);
  wire::close_socket(s);
  return answer.has_value();
}

running_portmap start_portmap(std::vector<std::string> args, uint16_t port) {
  static int count = 0;
  running_portmap pm;
  pm.port = port;
  // The process id separates test programs running side by side, and the count separates several
  // starts within one of them.
  pm.log_file = "/run/tolvar-interop/portmap-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".log";
  std::vector<std::string> argv = {portmap_path(), "--foreground"};
  argv.insert(argv.end(), args.begin(), args.end());
  pm.process = interop::process(argv, pm.log_file);
  for (int i = 0; i < 50; ++i) {
    if (answers_null("127.0.0.1", port)) return pm;
    // A process that has already exited, say over a bad option, ends the wait early.
    if (!pm.process.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // ADD_FAILURE does not leave the test, so the caller goes on with a stopped process.
  ADD_FAILURE() << "tolvar-portmap did not answer on port " << port << ":\n" << pm.log();
  pm.process.stop();
  return pm;
}

std::vector<std::string> as_nobody(std::vector<std::string> argv) {
  std::vector<std::string> prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // A slash marks a program given by path; a bare name such as "rpcinfo" is left to PATH and gets
  // the setpriv prefix alone. argv must not be empty.
  if (argv[0].find('/') != std::string::npos) {
    const std::string folder = "/run/tolvar-interop/for-nobody";
    std::string out;
    interop::run_command("ldd " + argv[0], &out);
    std::size_t at = out.find("libtolvar32.so");
    std::size_t from = at == std::string::npos ? at : out.find("=> ", at);
    // From "libtolvar32.so => /b/libtolvar32.so (0x7f00)" this takes what lies between "=> " and
    // the next space, /b/libtolvar32.so. If ldd names no such library, only the program is copied.
    std::string library = from == std::string::npos ? "" : out.substr(from + 3, out.find(' ', from + 3) - from - 3);
    std::string copy = folder + "/" + argv[0].substr(argv[0].rfind('/') + 1);
    EXPECT_EQ(interop::run_command("mkdir -p -m 755 " + folder + " && cp " + argv[0] + " " + library + " " + folder +
                                       " && chmod -R a+rX " + folder,
                                   &out),
              0)
        << out;
    argv[0] = copy;
    // env follows setpriv's options, so it runs as nobody and hands the library path to the copy.
    prefix.insert(prefix.end(), {"env", "LD_LIBRARY_PATH=" + folder});
  }
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

int rpcinfo(const std::vector<std::string> &args, std::string *output, int timeout_seconds) {
  std::vector<std::string> argv = {"rpcinfo"};
  argv.insert(argv.end(), args.begin(), args.end());
  return interop::run_argv(argv, output, timeout_seconds);
}

std::string normalised_listing(const std::string &listing) {
  std::istringstream in(listing);
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string program, version, protocol, port, rest;
    fields >> program >> version >> protocol >> port;
    std::getline(fields, rest);
    // The heading and the portmapper's own lines keep their port text, so those must agree
    // exactly. "536940545    1   udp  40123  name" becomes "536940545 1 udp PORT  name": the first
    // four columns lose their padding, the rest keeps its own.
    if (program != "100000" && program != "program" && !port.empty()) port = "PORT";
    out += program + " " + version + " " + protocol + " " + port + rest + "\n";
  }
  return out;
}

} // namespace portmap_test
