// A read-only NFS version 3 server of one folder, over the stubs that
// tolvar-rpcgen writes from nfs3_prot.x and mount3_prot.x. Serves NFS 3 and
// MOUNT 1 and 3 on one UDP and one TCP transport, registered with the
// portmapper, until SIGINT or SIGTERM.
//
//   tolvar-nfs3-server [options] FOLDER
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mount3_prot.h"
#include "nfs3_prot.h"
#include "server_state.hpp"

namespace {

// Reads the options, opens the folder, starts the RPC library, registers three program versions on
// a UDP and a TCP transport, then stays in svc_run() until a signal. parse() writes straight into
// the settings held by nfs3::state(), which the MOUNT procedures read too, so options and tree
// must be ready before a call is served. Once RPCInit() has succeeded, each return from main()
// comes after RPCExit().
constexpr const char *usage = "usage: tolvar-nfs3-server [options] FOLDER\n"
                              "  --export-name PATH   the path clients mount (default: FOLDER's own)\n"
                              "  --no-root-squash     let uid 0 act as root (default: root is nobody)\n"
                              "  --max-transfer N     largest READ over TCP, 4096 to 1048576 (default 65536)\n"
                              "  --record-buffer N    TCP record buffers of N bytes, at least 100\n"
                              "                       (default: the library's)\n"
                              "  --local-only         register here only and print the ports\n";

// Accepts a decimal number from LOW to HIGH with nothing after it: 4096k stops at the k and fails,
// and an empty text fails for want of digits. On overflow strtol() gives the largest or smallest
// long, which the range check turns away. *out is left alone on failure.
bool number_option(const char *text, long low, long high, long *out) {
  char *end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// false after printing what is wrong
bool parse(int argc, char **argv, nfs3::settings *s) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last fails its test below, falls through to the final
    // else and prints the usage.
    bool has_value = i + 1 < argc;
    long value = 0;
    if (arg == "--export-name" && has_value) {
      s->export_name = argv[++i];
      if (s->export_name.empty() || s->export_name[0] != '/') {
        std::fprintf(stderr, "tolvar-nfs3-server: --export-name must begin with '/'\n");
        return false;
      }
    } else if (arg == "--no-root-squash") {
      s->squash_root = false;
    } else if (arg == "--max-transfer" && has_value) {
      if (!number_option(argv[++i], 4096, 1 << 20, &value)) {
        std::fprintf(stderr, "tolvar-nfs3-server: --max-transfer takes 4096 to 1048576\n");
        return false;
      }
      s->max_transfer = static_cast<uint32_t>(value);
    } else if (arg == "--record-buffer" && has_value) {
      if (!number_option(argv[++i], 100, 1 << 24, &value)) {
        std::fprintf(stderr, "tolvar-nfs3-server: --record-buffer takes 100 to 16777216\n");
        return false;
      }
      s->record_buffer = static_cast<int32_t>(value);
    } else if (arg == "--local-only") {
      s->portmapper = false;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] != '-' && s->folder.empty()) {
      // Only the first plain argument lands here; a second one finds the folder already set and is
      // a usage error.
      s->folder = arg;
    } else {
      std::fputs(usage, stderr);
      return false;
    }
  }
  if (s->folder.empty()) {
    std::fputs(usage, stderr);
    return false;
  }
  return true;
}

// The folder's absolute path, the name it is exported under by default.
std::string absolute(const std::string &folder) {
  // realpath() allocates the result, which is freed below; a path it cannot resolve is returned as
  // it was given.
  char *real = realpath(folder.c_str(), nullptr);
  std::string path = real ? real : folder;
  std::free(real);
  return path;
}

// One row for each program version. serve_setup() registers the rows on both transports and main()
// withdraws the same rows from the portmapper, so a version added to the table is covered at both
// ends.
struct program {
  uint32_t number, version;
  svc_dispatch_fn dispatch;
};
constexpr program programs[] = {
    {NFS_PROGRAM, NFS_V3, nfs_program_3},
    {MOUNT_PROGRAM, MOUNT_V1, mount_program_1},
    {MOUNT_PROGRAM, MOUNT_V3, mount_program_3},
};

bool serve_setup(nfs3::settings &s) {
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp) {
    std::fprintf(stderr, "tolvar-nfs3-server: cannot make the transports\n");
    return false;
  }
  nfs3::state().udp_ops = udp->xp_optab;
  for (const program &p : programs) {
    // protocol 0 registers here only; 17 and 6 also tell the portmapper
    if (s.portmapper) pmap_unset(p.number, p.version);
    if (!svc_register(udp, p.number, p.version, p.dispatch, s.portmapper ? 17 : 0) ||
        !svc_register(tcp, p.number, p.version, p.dispatch, s.portmapper ? 6 : 0)) {
      std::fprintf(stderr, "tolvar-nfs3-server: cannot register program %u version %u%s\n", p.number, p.version,
                   s.portmapper ? " with the portmapper" : "");
      return false;
    }
  }
  std::printf("serving %s as %s\nudp port %u\ntcp port %u\n", s.folder.c_str(), s.export_name.c_str(),
              unsigned{udp->xp_local_port}, unsigned{tcp->xp_local_port});
  // svc_run() blocks soon after, so without the flush a reader on a pipe might not see the ports.
  std::fflush(stdout);
  return true;
}

// One send on the library's interrupt socket ends svc_run; safe in a handler.
void stop(int) { svc_mt_interrupt(2); }

} // namespace

int main(int argc, char **argv) {
  nfs3::settings &s = nfs3::state().options;
  if (!parse(argc, argv, &s)) return 2;
  if (s.export_name.empty()) s.export_name = absolute(s.folder);
  std::string error;
  if (!nfs3::state().tree.open(s.folder, &error)) {
    std::fprintf(stderr, "tolvar-nfs3-server: %s\n", error.c_str());
    return 1;
  }
  // Started only after the folder is open, so the failures above need no RPCExit().
  if (!RPCInit(0)) return 1;
  // connections that never make the loop wait for a slow or silent client
  RPCControl(RPC_CONTROL_BUFFERED_TCP, 1);
  if (s.record_buffer != 0 && RPCControl(RPC_CONTROL_RECORD_BUFFER_SIZE, s.record_buffer) != 1) {
    std::fprintf(stderr, "tolvar-nfs3-server: the library refused record buffers of %d bytes\n", s.record_buffer);
    RPCExit();
    return 1;
  }
  if (!serve_setup(s)) {
    RPCExit();
    return 1;
  }
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  svc_run();
  // With --local-only this run told the portmapper nothing, so a mapping found there would be
  // another server's and is left alone.
  if (s.portmapper)
    for (const program &p : programs) svc_unregister(p.number, p.version);
  std::printf("stopped\n");
  RPCExit();
  return 0;
}
