// Client handles from a host text and a protocol name.
#include <cstring>

#include "client/create.hpp"
#include "client/handle.hpp"
#include "runtime/host.hpp"

using namespace tolvar;
using namespace tolvar::client;

namespace tolvar::client {

bool host_address(const char *host, sockaddr_in *address) {
  if (!rpc_current_task) {
    set_createerr(RPC_STAT_NOT_INITIALIZED, os::WSANOTINITIALISED);
    return false;
  }
  HOSTENT *entry = qk_gethostbyname(host);
  if (!entry) {
    set_createerr(RPC_STAT_UNKNOWN_HOST, os::WSAGetLastError());
    return false;
  }
  if (entry->h_addrtype != AF_INET) {
    set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAEAFNOSUPPORT);
    return false;
  }

  std::memset(address, 0, sizeof *address);
  uint16_t port;
  if (!read_dotted_port(host, &port)) {
    set_createerr(RPC_STAT_UNKNOWN_HOST, os::WSAHOST_NOT_FOUND);
    return false;
  }
  address->sin_port = os::htons(port);
  address->sin_family = static_cast<decltype(address->sin_family)>(entry->h_addrtype);
  size_t length = static_cast<size_t>(entry->h_length);
  if (length > sizeof address->sin_addr) length = sizeof address->sin_addr;
  std::memcpy(&address->sin_addr, entry->h_addr_list[0], length);
  return true;
}

bool protocol_number_of(const char *protocol, uint32_t *number) {
  PROTOENT *proto = qk_getprotobyname(protocol);
  if (!proto) {
    set_createerr(RPC_STAT_UNKNOWN_PROTO, os::WSAEPFNOSUPPORT);
    return false;
  }
  *number = static_cast<uint32_t>(proto->p_proto);
  return true;
}

} // namespace tolvar::client

TOLVAR_API rpc_client *clnt_qk_create(const char *host, uint32_t program, uint32_t version, const char *protocol,
                                      uint32_t send_size, uint32_t recv_size) {
  sockaddr_in address;
  uint32_t protocol_number;
  if (!host_address(host, &address) || !protocol_number_of(protocol, &protocol_number)) return nullptr;

  SOCKET sock = INVALID_SOCKET;
  switch (protocol_number) {
  case IPPROTO_UDP: {
    rpc_client *client = clntudp_create(&address, program, version, timeval{5, 0}, &sock);
    if (!client) return nullptr;
    timeval total{25, 0};
    clnt_control(client, CLNT_SET_TIMEOUT, &total);
    return client;
  }
  case IPPROTO_TCP:
    return clnttcp_create(&address, program, version, &sock, send_size, recv_size);
  default:
    set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAEPFNOSUPPORT);
    return nullptr;
  }
}

// Passes 0 for both buffer sizes, which clnttcp_create hands on unchanged to xdrrec_create.
TOLVAR_API rpc_client *clnt_create(const char *host, uint32_t program, uint32_t version, const char *protocol) {
  return clnt_qk_create(host, program, version, protocol, 0, 0);
}
