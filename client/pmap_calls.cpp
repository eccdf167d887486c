// Calls to the portmapper: registration, unregistration, port lookup and
// listing, each over a TCP handle of its own to port 111 that lives for one
// call.
#include <cstring>

#include "client/handle.hpp"
#include "tolvar/pmap.h"

using namespace tolvar;

namespace {

// Set by pmap_start; nothing in the library reads it.
uint32_t portmapper_window;

constexpr uint32_t pmap_buffer_size = 400;

// The handle's calls end at `timeout` whole, not only per wait for reply
// bytes: a portmapper that trickles its answer must not hold its caller.
rpc_client *portmapper_handle(sockaddr_in *address, uint32_t send_size, uint32_t recv_size, timeval timeout) {
  address->sin_port = os::htons(PMAPPORT);
  SOCKET sock = INVALID_SOCKET;
  rpc_client *client = clnttcp_create(address, PMAPPROG, PMAPVERS, &sock, send_size, recv_size);
  if (client) clnt_control(client, CLNT_SET_CALL_DEADLINE, &timeout);
  return client;
}

// Registration and unregistration talk to this machine's portmapper over
// the loopback address: a portmapper takes changes to its table only from
// local callers, and the machine's name may resolve to a network address.
int32_t change_registration(uint32_t procedure, uint32_t program, uint32_t version, uint32_t protocol, uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = os::htonl(0x7F000001u);
  rpc_client *client = portmapper_handle(&address, pmap_buffer_size, pmap_buffer_size, timeval{60, 0});
  if (!client) return 0;
  mapping map{program, version, protocol, port};
  int32_t answer = 0;
  if (clnt_call(client, procedure, reinterpret_cast<xdr_proc>(xdr_pmap), &map, reinterpret_cast<xdr_proc>(xdr_bool),
                &answer, timeval{60, 0}) != RPC_STAT_SUCCESS) {
    answer = 0;
    if (protocol != 0 || port != 0) clnt_perror(client, "Cannot register service");
  }
  clnt_destroy(client);
  return answer;
}

} // namespace

TOLVAR_API int32_t pmap_set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port) {
  return change_registration(PMAPPROC_SET, program, version, protocol, port);
}

TOLVAR_API int32_t pmap_unset(uint32_t program, uint32_t version) {
  return change_registration(PMAPPROC_UNSET, program, version, 0, 0);
}

TOLVAR_API uint16_t pmap_getport(struct sockaddr_in *address, uint32_t program, uint32_t version, uint32_t protocol) {
  uint16_t port = 0;
  const rpc_task *task = rpc_current_task;
  const timeval timeout{static_cast<decltype(timeval::tv_sec)>(task ? task->pmap_timeout : 60), 0};
  if (rpc_client *client = portmapper_handle(address, pmap_buffer_size, pmap_buffer_size, timeout)) {
    mapping map{program, version, protocol, 0};
    rpc_createerr *createerr = get_rpc_createerr();
    if (clnt_call(client, PMAPPROC_GETPORT, reinterpret_cast<xdr_proc>(xdr_pmap), &map,
                  reinterpret_cast<xdr_proc>(xdr_u_short), &port, timeout) != RPC_STAT_SUCCESS) {
      createerr->status = RPC_STAT_PMAP_FAILURE;
      clnt_geterr(client, &createerr->error);
      port = 0;
    } else if (port == 0) {
      createerr->status = RPC_STAT_PROG_NOT_REGISTERED;
    }
    clnt_destroy(client);
  }
  address->sin_port = 0;
  return port;
}

TOLVAR_API pmaplist *pmap_getmaps(struct sockaddr_in *address) {
  pmaplist *head = nullptr;
  // a send size below 100 takes the record stream's default
  if (rpc_client *client = portmapper_handle(address, 50, 500, timeval{60, 0})) {
    if (clnt_call(client, PMAPPROC_DUMP, reinterpret_cast<xdr_proc>(xdr_void), nullptr,
                  reinterpret_cast<xdr_proc>(xdr_pmaplist), &head, timeval{60, 0}) != RPC_STAT_SUCCESS) {
      clnt_perror(client, "pmap_getmaps rpc problem");
      // A list cut short must not pass for the whole one.
      xdr_free(reinterpret_cast<xdr_proc>(xdr_pmaplist), &head);
    }
    clnt_destroy(client);
  }
  address->sin_port = 0;
  return head;
}

TOLVAR_API int32_t pmap_start(uint32_t value) {
  if (!rpc_current_task) return 0;
  portmapper_window = value;
  return 1;
}
