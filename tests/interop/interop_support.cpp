// The interop harness over POSIX: child processes, bounded command runs,
// rpcbind queries through rpcinfo, and packet captures with dumpcap/tshark.
// Linux-only test code, so it uses the system's headers directly.
#include "interop/interop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace interop {
namespace {

using steady = std::chrono::steady_clock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const char *env_or(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value && *value ? value : fallback;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The argv as exec wants it, built before fork: the child may only make
// async-signal-safe calls.
struct exec_args {
  std::vector<std::string> strings;
  std::vector<char *> pointers;
  explicit exec_args(const std::vector<std::string> &argv) : strings(argv) {
    for (auto &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// Forks and execs; `out_fd` (or the given file) becomes stdout and stderr.
// Answers the child's pid or -1.
int spawn(const std::vector<std::string> &argv, int out_fd, const std::string &output_file) {
  if (argv.empty()) return -1;
  exec_args args(argv);
  int file_fd = -1;
  if (out_fd < 0 && !output_file.empty()) {
    file_fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file_fd < 0) return -1;
    out_fd = file_fd;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    // the test binary may block signals on some threads; the child starts clean
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args.pointers[0], args.pointers.data());
    ::_exit(127);
  }
  if (file_fd >= 0) ::close(file_fd);
  return pid < 0 ? -1 : pid;
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A private directory for captures: the namespace's own /run when the runner
// made it, so that nothing is left on the host.
std::string make_temp_dir() {
  std::string base = access("/run/tolvar-interop", W_OK) == 0 ? "/run/tolvar-interop" : "/tmp";
  std::string pattern = base + "/capture-XXXXXX";
  if (!::mkdtemp(pattern.data())) return "";
  // tshark reads the file as an unprivileged user
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

} // namespace

bool enabled() { return std::getenv("TOLVAR_INTEROP") != nullptr; }

const char *host_address() { return env_or("TOLVAR_HOST_ADDR", ""); }

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

const char *peer_server_path() { return env_or("TOLVAR_PEER_SERVER", "tirpc_peer_server"); }
const char *peer_client_path() { return env_or("TOLVAR_PEER_CLIENT", "tirpc_peer_client"); }

// --- process ---

process::process(const std::vector<std::string> &argv, const std::string &output_file) {
  pid_ = spawn(argv, -1, output_file);
}

process::process(process &&other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

process &process::operator=(process &&other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

process::~process() { stop(); }

bool process::running() {
  if (pid_ < 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  status_ = r == pid_ ? decode_status(status) : -1;
  pid_ = -1;
  return false;
}

int process::wait_exit(int timeout_ms) {
  if (pid_ < 0) return status_;
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!running()) return status_;
    if (steady::now() >= deadline) return -1;
    sleep_ms(5);
  }
}

bool process::signal(int signal_number) { return pid_ > 0 && ::kill(pid_, signal_number) == 0; }

int process::stop(int grace_ms) {
  if (pid_ < 0) return status_;
  ::kill(pid_, SIGTERM);
  // a stopped child would not act on SIGTERM
  ::kill(pid_, SIGCONT);
  int status = wait_exit(grace_ms);
  if (pid_ < 0) return status;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  status_ = ::waitpid(pid_, &raw, 0) == pid_ ? decode_status(raw) : -1;
  pid_ = -1;
  return status_;
}

// --- commands ---

int run_argv(const std::vector<std::string> &argv, std::string *output, int timeout_seconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  int pid = spawn(argv, fds[1], "");
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string text;
  auto deadline = steady::now() + std::chrono::seconds(timeout_seconds);
  int status = -1;
  bool exited = false, timed_out = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, 20);
    if (ready > 0) {
      char buffer[4096];
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, size_t(n));
        continue;
      }
      if (n == 0) break; // every writer has gone
    }
    if (!exited) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        exited = true;
        status = decode_status(raw);
      }
    } else if (ready == 0) {
      // the child has gone but something it started holds the pipe: keep what
      // came and stop reading
      break;
    }
    if (steady::now() >= deadline) {
      timed_out = true;
      break;
    }
  }
  ::close(fds[0]);
  if (!exited) {
    if (timed_out) ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = timed_out ? 124 : decode_status(raw);
  }
  if (output) *output = text;
  return status;
}

int run_command(const std::string &command, std::string *output, int timeout_seconds) {
  return run_argv({"/bin/sh", "-c", command}, output, timeout_seconds);
}

int run_peer_client(const std::vector<std::string> &args, std::string *output, int timeout_seconds) {
  std::vector<std::string> argv{peer_client_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string text;
  int status = run_argv(argv, &text, timeout_seconds);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (output) *output = text;
  return status;
}

// --- rpcbind ---

unsigned rpcbind_port(uint32_t program, uint32_t version, const std::string &protocol) {
  std::string text;
  if (run_argv({"rpcinfo", "-p", "127.0.0.1"}, &text, 10) != 0) return 0;
  for (const auto &line : split_lines(text)) {
    std::istringstream in(line);
    unsigned long p = 0, v = 0, port = 0;
    std::string proto;
    if (in >> p >> v >> proto >> port && p == program && v == version && proto == protocol) return unsigned(port);
  }
  return 0;
}

bool wait_mapping(uint32_t program, uint32_t version, const std::string &protocol, bool present, int timeout_ms) {
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if ((rpcbind_port(program, version, protocol) != 0) == present) return true;
    if (steady::now() >= deadline) return false;
    sleep_ms(20);
  }
}

process start_peer_server(std::vector<std::string> extra_args, int timeout_ms) {
  uint32_t program = PEER_PROGRAM;
  for (size_t i = 0; i + 1 < extra_args.size(); i++)
    if (extra_args[i] == "--program") program = uint32_t(std::strtoul(extra_args[i + 1].c_str(), nullptr, 0));
  std::vector<std::string> argv{peer_server_path()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  process peer(argv);
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!peer.running()) {
      ADD_FAILURE() << "the peer server " << argv[0] << " exited before registering";
      return peer;
    }
    bool all = true;
    std::string text;
    run_argv({"rpcinfo", "-p", "127.0.0.1"}, &text, 10);
    for (uint32_t v = PEER_VERSION_LOW; v <= PEER_VERSION_HIGH; v++)
      for (const char *proto : {"udp", "tcp"}) {
        bool found = false;
        for (const auto &line : split_lines(text)) {
          std::istringstream in(line);
          unsigned long p = 0, vv = 0, port = 0;
          std::string pr;
          if (in >> p >> vv >> pr >> port && p == program && vv == v && pr == proto && port != 0) found = true;
        }
        all = all && found;
      }
    if (all) return peer;
    if (steady::now() >= deadline) {
      peer.stop();
      ADD_FAILURE() << "the peer server did not register with rpcbind within " << timeout_ms << " ms:\n" << text;
      return peer;
    }
    sleep_ms(20);
  }
}

// --- capture ---

namespace {

// tshark as an unprivileged user with an empty home: it only reads a file.
// Our programs listen on ports tshark knows nothing of, so the RPC heuristics
// run before the port tables, and calls to programs it has no dissector for
// (the test peer's) are still dissected as RPC. RTCP's heuristic is off: it
// claims the first datagram of a capture, and every resend of it, when the
// transaction id happens to begin like an RTCP header, and nothing here
// speaks RTCP.
std::vector<std::string> tshark_argv(const std::string &dir, const std::string &file, const std::string &extra) {
  std::vector<std::string> argv{"setpriv",
                                "--reuid=nobody",
                                "--regid=nogroup",
                                "--clear-groups",
                                "env",
                                "-i",
                                "PATH=/usr/bin:/bin",
                                "HOME=" + dir,
                                "tshark",
                                "-n",
                                "-o",
                                "udp.try_heuristic_first:TRUE",
                                "-o",
                                "tcp.try_heuristic_first:TRUE",
                                "-o",
                                "rpc.dissect_unknown_programs:TRUE",
                                "--disable-heuristic",
                                "rtcp_udp",
                                "-r",
                                file};
  std::istringstream in(extra);
  for (std::string word; in >> word;) argv.push_back(word);
  return argv;
}

} // namespace

capture::capture(const std::string &bpf_filter) {
  dir_ = make_temp_dir();
  if (dir_.empty()) {
    ADD_FAILURE() << "capture: cannot make a temporary directory";
    return;
  }
  file_ = dir_ + "/traffic.pcapng";
  std::vector<std::string> argv{"dumpcap", "-q", "-i", "lo", "-w", file_};
  if (!bpf_filter.empty()) {
    argv.push_back("-f");
    argv.push_back(bpf_filter);
  }
  dumpcap_ = process(argv, dir_ + "/dumpcap.log");
  // dumpcap writes the file header once the interface is open
  auto deadline = steady::now() + std::chrono::seconds(5);
  struct stat st {};
  while (steady::now() < deadline && dumpcap_.running()) {
    if (::stat(file_.c_str(), &st) == 0 && st.st_size > 0) {
      ok_ = true;
      break;
    }
    sleep_ms(10);
  }
  if (!ok_) {
    dumpcap_.stop();
    ADD_FAILURE() << "capture: dumpcap did not start on lo";
  }
}

capture::~capture() {
  stop();
  if (!dir_.empty()) {
    for (const char *name : {"/traffic.pcapng", "/dumpcap.log"}) ::unlink((dir_ + name).c_str());
    // tshark may have left a profile directory behind
    run_argv({"rm", "-rf", "--one-file-system", dir_}, nullptr, 10);
  }
}

void capture::stop() {
  if (dumpcap_.pid() < 0) return;
  // Packets still in the kernel's capture ring when dumpcap stops are lost
  // (it reads the ring a block at a time, and an unfinished block is dropped
  // on SIGINT): give the last traffic time to reach the file first.
  sleep_ms(250);
  dumpcap_.signal(SIGINT);
  if (dumpcap_.wait_exit(5000) < 0) dumpcap_.stop();
  ::chmod(file_.c_str(), 0644);
}

std::string capture::summary(const std::string &decode_as_args, const std::string &display_filter) {
  stop();
  auto argv = tshark_argv(dir_, file_, decode_as_args);
  if (!display_filter.empty()) {
    argv.push_back("-Y");
    argv.push_back(display_filter);
  }
  std::string text;
  run_argv(argv, &text, 60);
  return text;
}

std::vector<std::string> capture::fields(const std::string &field, const std::string &display_filter,
                                         const std::string &decode_as_args) {
  stop();
  auto argv = tshark_argv(dir_, file_, decode_as_args);
  for (const char *a : {"-T", "fields", "-e"}) argv.push_back(a);
  argv.push_back(field);
  if (!display_filter.empty()) {
    argv.push_back("-Y");
    argv.push_back(display_filter);
  }
  std::string text;
  run_argv(argv, &text, 60);
  return split_lines(text);
}

bool capture::verify(const std::string &decode_as_args, std::string *report) {
  std::ostringstream out;
  if (!ok_) {
    if (report) *report = "the capture never ran";
    return false;
  }
  stop();
  auto rows = [&](const std::string &filter) {
    auto argv = tshark_argv(dir_, file_, decode_as_args);
    for (const char *a : {"-T", "fields", "-E", "separator=|", "-e", "frame.number", "-e", "_ws.col.Protocol", "-e",
                          "_ws.col.Info", "-e", "_ws.expert.message"})
      argv.push_back(a);
    if (!filter.empty()) {
      argv.push_back("-Y");
      argv.push_back(filter);
    }
    std::string text;
    int status = run_argv(argv, &text, 60);
    if (status != 0) out << "tshark failed (" << status << ") on filter '" << filter << "':\n" << text;
    return status == 0 ? split_lines(text) : std::vector<std::string>{"<tshark failed>"};
  };
  auto all = rows("");
  // an RPC message is a call or a reply; tshark calls anything else on an RPC
  // port a continuation
  auto rpc = rows("rpc.msgtyp");
  // payload that should be RPC: datagrams and TCP segments with data, except
  // ICMP errors quoting a datagram and segments reassembled into a later frame
  auto foreign = rows("(udp or tcp.len > 0) and not icmp and not tcp.reassembled_in and not rpc.msgtyp");
  auto broken = rows("_ws.malformed or _ws.expert.severity == error");
  out << all.size() << " packets, " << rpc.size() << " RPC, " << foreign.size() << " payload not RPC, " << broken.size()
      << " malformed or with expert errors\n";
  for (const auto &line : foreign) out << "  not RPC: " << line << "\n";
  for (const auto &line : broken) out << "  broken: " << line << "\n";
  bool good = !all.empty() && !rpc.empty() && foreign.empty() && broken.empty();
  if (!good && all.size() <= 200) {
    out << "all packets:\n";
    for (const auto &line : all) out << "  " << line << "\n";
  }
  if (report) *report = out.str();
  return good;
}

} // namespace interop
