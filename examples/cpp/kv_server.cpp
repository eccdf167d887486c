// The key-value server: kv.x's program over the generated server class,
// names to bytes in a map, on UDP and TCP, mapped with the portmapper.
// Stops on SIGINT or SIGTERM and takes its mappings back.
//
//   kv-server-cpp
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "kv.hpp"

namespace {

using tolvar::cxx::none;
using tolvar::cxx::reply;

class store final : public kv::KV_V1_server {
  reply<none> KV_NULL() override { return {}; }

  reply<kv::kv_status> KV_PUT(kv::kv_key key, kv::kv_value value) override {
    auto at = values_.find(key);
    if (at != values_.end()) {
      at->second = std::move(value);
    } else {
      if (values_.size() >= static_cast<size_t>(kv::KV_MAXKEYS)) return kv::kv_status::KV_FULL;
      values_.emplace(std::move(key), std::move(value));
    }
    return kv::kv_status::KV_OK;
  }

  reply<kv::kv_lookup> KV_GET(kv::kv_key key) override {
    kv::kv_lookup found;
    auto at = values_.find(key);
    if (at == values_.end())
      found.select(kv::kv_status::KV_NOTFOUND);
    else
      found.set_value(at->second);
    return found;
  }

  reply<kv::kv_status> KV_DELETE(kv::kv_key key) override {
    return values_.erase(key) ? kv::kv_status::KV_OK : kv::kv_status::KV_NOTFOUND;
  }

  // the keys in order; the map never holds more than the list's bound
  reply<kv::kv_keys> KV_LIST() override {
    kv::kv_keys keys;
    for (const auto &entry : values_) keys.push_back(entry.first);
    return keys;
  }

  std::map<std::string, kv::kv_value> values_;
};

// One send of the stop byte on the library's interrupt socket ends svc_run.
extern "C" void stop(int) { svc_mt_interrupt(2); }

} // namespace

int main() {
  if (!RPCInit(nullptr)) return 1;
  store kv_store;
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  // the protocol numbers map the program with the portmapper too
  if (!udp || !tcp || !kv_store.serve_on(udp, IPPROTO_UDP) || !kv_store.serve_on(tcp, IPPROTO_TCP)) {
    std::fprintf(stderr, "kv-server: cannot serve on UDP and TCP through the portmapper\n");
    RPCExit();
    return 1;
  }
  std::printf("udp port %u\ntcp port %u\n", unsigned{udp->xp_local_port}, unsigned{tcp->xp_local_port});
  std::fflush(stdout);
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  svc_run();
  svc_unregister(kv::KV_PROG, kv::KV_V1);
  std::printf("kv-server: stopped\n");
  RPCExit();
  return 0;
}
