// callrpc: one UDP call in a single step, over a handle that is kept from
// one call to the next while the host, program and version stay the same and
// the calls go well.
#include "client/callrpc.hpp"

#include <cstring>

#include "client/handle.hpp"

using namespace tolvar;

namespace {

constexpr size_t host_buffer_size = 256;

struct callrpc_cache {
  rpc_client *client;
  SOCKET sock;
  uint32_t program;
  uint32_t version;
  int32_t valid;
  char *host;
};

// Process-wide and unlocked, as callrpc is for one thread at a time.
callrpc_cache *cache;

void forget_handle(callrpc_cache *c) {
  c->valid = 0;
  if (c->client) clnt_destroy(c->client);
  c->client = nullptr;
  c->sock = INVALID_SOCKET;
}

rpc_status out_of_memory() {
  client::set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAENOBUFS);
  return RPC_STAT_SYSTEM_ERROR;
}

// The cache, with its host buffer; null when either cannot be had, and then
// nothing is kept for the next call.
callrpc_cache *the_cache() {
  if (!cache) cache = static_cast<callrpc_cache *>(os::calloc(1, sizeof(callrpc_cache)));
  if (!cache) return nullptr;
  if (!cache->host) {
    cache->host = static_cast<char *>(os::calloc(1, host_buffer_size));
    if (!cache->host) {
      os::free(cache);
      cache = nullptr;
      return nullptr;
    }
    cache->sock = INVALID_SOCKET;
  }
  return cache;
}

// Makes the handle for host, program and version and caches it; answers
// the status of the creation.
rpc_status make_handle(callrpc_cache *c, const char *host, uint32_t program, uint32_t version) {
  HOSTENT *entry = qk_gethostbyname(host);
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return RPC_STAT_UNKNOWN_HOST;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  // port 0: the handle asks the host's portmapper
  std::memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
  c->client = clntudp_create(&address, program, version, timeval{5, 0}, &c->sock);
  if (!c->client) {
    c->sock = INVALID_SOCKET;
    return get_rpc_createerr()->status;
  }
  c->valid = 1;
  c->program = program;
  c->version = version;
  std::strcpy(c->host, host);
  return RPC_STAT_SUCCESS;
}

} // namespace

namespace tolvar::client {

void release_callrpc_cache() {
  if (!cache) return;
  forget_handle(cache);
  os::free(cache->host);
  os::free(cache);
  cache = nullptr;
}

} // namespace tolvar::client

TOLVAR_API rpc_status callrpc(const char *host, uint32_t program, uint32_t version, uint32_t procedure,
                              xdr_proc xdr_args, void *args, xdr_proc xdr_results, void *results) {
  // No host name or dotted address is that long; refusing it up front keeps
  // the host buffer whole and the cached handle usable.
  if (!host || !std::memchr(host, '\0', host_buffer_size)) return RPC_STAT_UNKNOWN_HOST;
  callrpc_cache *c = the_cache();
  if (!c) return out_of_memory();

  if (!(c->valid && c->client && c->program == program && c->version == version && std::strcmp(c->host, host) == 0)) {
    forget_handle(c);
    if (rpc_status status = make_handle(c, host, program, version); status != RPC_STAT_SUCCESS) return status;
  }
  rpc_status status = clnt_call(c->client, procedure, xdr_args, args, xdr_results, results, timeval{25, 0});
  if (status != RPC_STAT_SUCCESS) c->valid = 0;
  return status;
}
