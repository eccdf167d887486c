// What the procedures of both programs share: the settings, the exported
// tree and the facts about the caller they need. One loop serves every
// call, so none of this is locked.
#pragma once

#include <cstdint>
#include <string>

#include <tolvar/rpc.h>

#include "export_tree.hpp"
#include "identity.hpp"

namespace nfs3 {

struct settings {
  std::string folder;
  std::string export_name; // the path clients mount
  bool squash_root = true;
  uint32_t max_transfer = 64 * 1024; // largest READ a TCP caller gets
  int32_t record_buffer = 0;         // 0: the library's default
  bool portmapper = true;
};

// The largest READ and READDIR reply that fits the UDP transport's buffer
// (8,800 bytes) with the reply's headers.
constexpr uint32_t udp_transfer = 8192;

struct server_state {
  settings options;
  export_tree tree;
  const xprt_ops *udp_ops = nullptr; // how a call is known to be over UDP
};

server_state &state();

identity caller_of(const svc_request *request);
bool over_udp(const svc_request *request);
// The caller's address as a.b.c.d.
std::string caller_host(const svc_request *request);

} // namespace nfs3
