// The interop harness: real peers (rpcbind, rpcinfo, the libtirpc peers,
// tshark) inside the private network namespace that run-in-netns.sh makes.
//
// Every helper here is bounded in time and cleans up what it started. Outside
// the runner the tests skip visibly (INTEROP_REQUIRED).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interop/peer_protocol.h"

namespace interop {

// True inside run-in-netns.sh (TOLVAR_INTEROP is set).
bool enabled();

// Skips the current test unless it runs inside the namespace runner.
#define INTEROP_REQUIRED()                                                                                             \
  do {                                                                                                                 \
    if (!::interop::enabled())                                                                                         \
      GTEST_SKIP() << "interop tests need the namespace runner: tests/interop/run-in-netns.sh <test-binary>";          \
  } while (0)

// The namespace address this machine's name resolves to (TOLVAR_HOST_ADDR,
// e.g. "10.53.0.1"), never a loopback address.
const char *host_address();

// This machine's name, as gethostname() answers it.
std::string host_name();

// Paths of the libtirpc peers (TOLVAR_PEER_SERVER, TOLVAR_PEER_CLIENT).
const char *peer_server_path();
const char *peer_client_path();

// A child process started with fork/exec from an argument vector (argv[0] is
// the program; PATH is searched). Its stdin is /dev/null; stdout and stderr go
// to `output_file` when given (appended), else they are the test's own.
// The destructor stops it (SIGTERM, then SIGKILL after a bounded wait) and
// reaps it. Movable, not copyable.
struct process {
  process() = default;
  explicit process(const std::vector<std::string> &argv, const std::string &output_file = "");
  process(process &&other) noexcept;
  process &operator=(process &&other) noexcept;
  process(const process &) = delete;
  process &operator=(const process &) = delete;
  ~process();

  // The child's pid, or -1 when none was started (exec failures show as exit
  // status 127).
  int pid() const { return pid_; }
  // True while the child has not been reaped and has not exited.
  bool running();
  // Waits up to `timeout_ms` for the child to exit and reaps it: its exit code,
  // 128 + the signal number when a signal ended it, -1 on time-out (the child
  // keeps running) or when there is no child.
  int wait_exit(int timeout_ms);
  // Sends `signal_number` (e.g. SIGSTOP/SIGCONT to make a peer go silent).
  bool signal(int signal_number);
  // SIGTERM, up to `grace_ms` for it to exit, then SIGKILL; reaps it and
  // answers the status as wait_exit does.
  int stop(int grace_ms = 2000);

private:
  int pid_ = -1;
  int status_ = -1; // once reaped
};

// Starts the libtirpc peer server (tirpc_peer_server [extra_args]) and waits,
// at most `timeout_ms`, until rpcbind lists both of its versions over UDP and
// TCP. On time-out the returned process has been stopped (pid() == -1) and a
// test failure has been added.
process start_peer_server(std::vector<std::string> extra_args = {}, int timeout_ms = 10000);

// The port rpcbind maps for (program, version, "udp"|"tcp"), read from
// `rpcinfo -p 127.0.0.1`; 0 when not registered.
unsigned rpcbind_port(uint32_t program, uint32_t version, const std::string &protocol);

// Waits up to `timeout_ms` until rpcbind lists the mapping (`present`) or no
// longer lists it (!present); answers whether that happened.
bool wait_mapping(uint32_t program, uint32_t version, const std::string &protocol, bool present, int timeout_ms = 5000);

// Runs `command` with /bin/sh -c, stdout and stderr captured together into
// `output` (may be null), killed after `timeout_seconds`. Answers the exit
// status as process::wait_exit does (124 on time-out, like timeout(1)).
int run_command(const std::string &command, std::string *output, int timeout_seconds = 20);

// The same without a shell: argv[0] is the program.
int run_argv(const std::vector<std::string> &argv, std::string *output, int timeout_seconds = 20);

// Runs the libtirpc peer client with `args` (HOST PROGRAM VERSION PROTO
// PROCEDURE [args] [options]); its one-line answer (see peer_protocol.h) goes
// into `output` without the trailing newline.
int run_peer_client(const std::vector<std::string> &args, std::string *output, int timeout_seconds = 30);

// A packet capture on the namespace's interfaces (dumpcap, the capture engine
// of tshark), written into a private temporary directory. It starts in the
// constructor (waits until the capture is running) and stops at verify() or in
// the destructor; the directory is removed by the destructor.
struct capture {
  explicit capture(const std::string &bpf_filter = "");
  ~capture();
  capture(const capture &) = delete;
  capture &operator=(const capture &) = delete;

  // True when the capture is running (or has run).
  bool ok() const { return ok_; }
  // The pcap file.
  const std::string &file() const { return file_; }

  // Stops the capture (SIGINT, bounded wait), then re-reads the file with
  // tshark (`decode_as_args` are extra tshark options such as
  // "-d udp.port==40000,rpc"). Answers true when at least one packet was
  // captured, every packet that carries a payload dissects as RPC (portmap
  // included), and none is malformed or has an expert error. `report` (may be
  // null) gets a readable summary and the offending packets.
  bool verify(const std::string &decode_as_args, std::string *report);

  // The packets decoded as one line each (tshark's summary), for diagnostics or
  // for assertions on what went over the wire. Stops the capture first.
  std::string summary(const std::string &decode_as_args = "", const std::string &display_filter = "");

  // Values of one tshark field (e.g. "rpc.xid") for every packet matching
  // `display_filter`, one string per packet. Stops the capture first.
  std::vector<std::string> fields(const std::string &field, const std::string &display_filter = "",
                                  const std::string &decode_as_args = "");

  // Stops the capture; further calls do nothing.
  void stop();

private:
  std::string dir_;
  std::string file_;
  process dumpcap_;
  bool ok_ = false;
};

} // namespace interop
