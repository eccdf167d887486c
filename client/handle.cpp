// The exported handle operations, which call through the handle's table,
// and the plumbing the two transports share.
#include "client/handle.hpp"

#include <cstring>

#include "rpc/message.hpp"
#include "tolvar/client.h"

namespace tolvar::client {

const rpc_error invalid_client_error = [] {
  rpc_error e{};
  e.status = RPC_STAT_INVALID_CLIENT;
  e.s1 = os::WSAEINVAL;
  e.s2 = 0;
  return e;
}();

int wait_readable(SOCKET sock, const timeval &timeout, bool *cancelled) {
  os::socket_list readable{1, {sock}};
  return cancellable(cancelled, [&] { return os::select(0, &readable, nullptr, nullptr, &timeout); });
}

void set_createerr(rpc_status status, int32_t error_number) {
  rpc_createerr *createerr = get_rpc_createerr();
  createerr->status = status;
  createerr->error.error_number = error_number;
}

void report_bad_argument() { qk_errorMsg("bad argument", "Client create"); }
void report_out_of_memory() { qk_errorMsg("Out of memory", "Client create"); }

void prepare_reply(rpc_msg *reply, xdr_proc results_filter, void *results) {
  std::memset(reply, 0, sizeof *reply);
  reply->reply.accepted.verf.flavor = AUTH_NONE;
  reply->reply.accepted.results.object = results;
  reply->reply.accepted.results.filter = results_filter ? results_filter : reinterpret_cast<xdr_proc>(xdr_void);
}

void release_reply(rpc_msg *reply) {
  // The accepted and rejected arms share storage: a denied reply leaves no
  // verifier behind, only bytes of its own arm.
  if (reply->reply.stat == MSG_ACCEPTED && reply->reply.accepted.verf.body)
    xdr_free(reinterpret_cast<xdr_proc>(xdr_opaque_auth), &reply->reply.accepted.verf);
}

void check_verifier(auth_handle *auth, opaque_auth *verifier, rpc_error *error) {
  if (!auth->ops->validate(auth, verifier)) {
    error->status = RPC_STAT_AUTH_ERROR;
    error->why = AUTH_INVALIDRESP;
  }
}

bool common_control(uint32_t request, void *info, const sockaddr_in &server, SOCKET sock, int32_t *answer) {
  switch (request) {
  case CLNT_GET_SERVER_ADDR:
    std::memcpy(info, &server, sizeof server);
    *answer = 1;
    return true;
  case CLNT_GET_SOCKET:
    std::memcpy(info, &sock, sizeof sock);
    *answer = 1;
    return true;
  default:
    return false;
  }
}

int32_t free_results(xdr_stream *stream, xdr_proc results_filter, void *results) {
  if (!results_filter) return 0;
  stream->op = XDR_OP_FREE;
  return results_filter(stream, results);
}

void release_handle(rpc_client *client, SOCKET sock, bool close_socket, xdr_stream *stream) {
  if (close_socket) os::closesocket(sock);
  if (stream->ops && stream->ops->destroy) stream->ops->destroy(stream);
  os::free(client->transport);
  os::free(client);
}

} // namespace tolvar::client

using tolvar::client::invalid_client_error;

namespace {
bool usable(const rpc_client *client) { return client && client->transport && client->ops; }
} // namespace

TOLVAR_API rpc_status clnt_call(rpc_client *client, uint32_t procedure, xdr_proc xdr_args, void *args,
                                xdr_proc xdr_results, void *results, struct timeval timeout) {
  if (!usable(client)) return RPC_STAT_INVALID_CLIENT;
  return client->ops->call(client, procedure, xdr_args, args, xdr_results, results, timeout);
}

TOLVAR_API int32_t clnt_control(rpc_client *client, uint32_t request, void *info) {
  if (!usable(client)) return 0;
  return client->ops->control(client, request, info);
}

TOLVAR_API void clnt_destroy(rpc_client *client) {
  if (usable(client)) client->ops->destroy(client);
}

TOLVAR_API int32_t clnt_freeres(rpc_client *client, xdr_proc xdr_results, void *results) {
  if (!usable(client)) return 0;
  return client->ops->freeres(client, xdr_results, results);
}

TOLVAR_API void clnt_geterr(rpc_client *client, rpc_error *error) {
  if (!error) return;
  if (!usable(client)) {
    *error = invalid_client_error;
    return;
  }
  client->ops->geterr(client, error);
}
