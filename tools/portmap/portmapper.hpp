// The portmapper's service: program 100000, versions 2, 3 and 4, over the
// library's server side. One dispatch routine serves every version on every
// transport (UDP, TCP, the local socket) and reads who is calling from the
// transport: changes are taken only from the loopback network and the local
// socket, and over UDP an answer larger than its request goes only to a
// sender of the loopback network unless the settings allow it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "indirect.hpp"
#include "log.hpp"
#include "mappings.hpp"
#include "settings.hpp"
#include "stats.hpp"
#include "tolvar/rpc.h"

namespace portmap {

inline constexpr uint32_t portmapper_program = 100000;

struct portmapper {
  explicit portmapper(const settings &config) : config(config), table(config.mapping_limit) {}

  settings config;
  mapping_table table;
  statistics stats;
  std::unique_ptr<forwarder> indirect; // null while indirect calls are off
  xprt_handle *udp = nullptr;          // the UDP transport: its callers may be spoofed
  rate_limited_log withheld{"answer larger than its request withheld from a remote UDP sender"};
  rate_limited_log refused_remote{"change from another machine refused: changes are taken from this machine only"};
  // Called after every change of the table (the state file is written there).
  std::function<void()> changed;
};

// The portmapper the dispatch routine serves; set before the first call.
void serve(portmapper *instance);

// The dispatch routine of program 100000, every version.
void dispatch(svc_request *request, xprt_handle *xprt);

// Adds the portmapper's own mappings: versions 4, 3 and 2 on TCP and UDP at
// port, and versions 4 and 3 on the local socket when it has one.
void add_own_mappings(portmapper &pm, uint16_t port, const std::string &local_socket);

} // namespace portmap
