// The exported handle operations, which call through the handle's table,
// and the plumbing the two transports share.
#include "client/handle.hpp"

#include <cerrno>
#include <cstring>

#include "rpc/message.hpp"
#include "runtime/xid.hpp"
#include "tolvar/client.h"
#include "tolvar/pmap.h"

namespace tolvar::client {

const rpc_error invalid_client_error = [] {
  // The empty braces zero the members that are not assigned below, so clnt_geterr copies out no
  // stray values.
  rpc_error e{};
  e.status = RPC_STAT_INVALID_CLIENT;
  e.s1 = os::WSAEINVAL;
  e.s2 = 0;
  return e;
}();

int wait_readable(SOCKET sock, const timeval &timeout, bool *cancelled) {
  // The list is built anew for each wait because select rewrites it to hold only the ready
  // sockets.
  os::socket_list readable{1, {sock}};
  return cancellable(cancelled, [&] { return os::select(0, &readable, nullptr, nullptr, &timeout); });
}

void set_createerr(rpc_status status, int32_t error_number) {
  rpc_createerr *createerr = get_rpc_createerr();
  createerr->status = status;
  createerr->error.error_number = error_number;
}

rpc_client *begin_create(const sockaddr_in *server_address, const SOCKET *sock, size_t block_size,
                         out_of_memory_number no_memory) {
  if (!server_address || !sock) {
    qk_errorMsg("bad argument", "Client create");
    set_createerr(RPC_STAT_SYSTEM_ERROR, os::WSAEINVAL);
    return nullptr;
  }
  auto *client = static_cast<rpc_client *>(os::calloc(1, sizeof(rpc_client)));
  // The block is tried only once the handle exists, so the one test below covers both failures.
  void *block = client ? os::calloc(1, block_size) : nullptr;
  if (!block) {
    // taken before the report, which may itself touch errno
    const int32_t error_number = no_memory == out_of_memory_number::c_runtime ? errno : os::WSAENOBUFS;
    qk_errorMsg("Out of memory", "Client create");
    set_createerr(RPC_STAT_SYSTEM_ERROR, error_number);
    os::free(client);
    return nullptr;
  }
  // The handle's ops stay null from calloc until the transport has finished its creation. Until
  // then usable refuses the handle, and a failed creation goes through abandon_create rather than
  // clnt_destroy.
  client->transport = block;
  return client;
}

bool find_server_port(sockaddr_in *server_address, uint32_t program, uint32_t version, uint32_t protocol) {
  // A port the caller has already filled in is taken as it is, without asking the portmapper.
  if (server_address->sin_port != 0) return true;
  uint16_t port = pmap_getport(server_address, program, version, protocol);
  if (port == 0) return false;
  // This writes into the caller's own address, so a later creation with the same structure finds
  // the port set and skips the lookup.
  server_address->sin_port = os::htons(port);
  return true;
}

bool encode_call_header(uint8_t *buffer, uint32_t size, uint32_t program, uint32_t version, uint32_t *length) {
  xdr_stream header;
  xdrmem_create(&header, reinterpret_cast<char *>(buffer), size, XDR_OP_ENCODE);
  rpc_msg call;
  // The result is held back so that the position can be read and the stream destroyed on failure
  // too; *length is therefore set in both cases.
  std::memset(&call, 0, sizeof call);
  call.xid = rpc_next_xid();
  call.call.prog = program;
  call.call.vers = version;
  const bool encoded = xdr_callhdr(&header, &call);
  *length = header.ops->get_pos(&header);
  if (header.ops->destroy) header.ops->destroy(&header);
  return encoded;
}

void prepare_reply(rpc_msg *reply, xdr_proc results_filter, void *results) {
  // Zeroing leaves the verifier's body null, which is how release_reply tells whether decoding
  // allocated one. It has to be done again before each decode into the same record.
  std::memset(reply, 0, sizeof *reply);
  reply->reply.accepted.verf.flavor = AUTH_NONE;
  reply->reply.accepted.results.object = results;
  // xdr_void stands in for a null filter, so the results always have a function to call. tcp_call
  // relies on this: it passes null here and decodes the results itself once the verifier has been
  // checked.
  reply->reply.accepted.results.filter = results_filter ? results_filter : reinterpret_cast<xdr_proc>(xdr_void);
}

void release_reply(rpc_msg *reply) {
  // The accepted and rejected arms share storage: a denied reply leaves no
  // verifier behind, only bytes of its own arm.
  if (reply->reply.stat == MSG_ACCEPTED && reply->reply.accepted.verf.body)
    xdr_free(reinterpret_cast<xdr_proc>(xdr_opaque_auth), &reply->reply.accepted.verf);
}

// Changes the error only when validation fails, so the caller's success status stands otherwise.
// tcp_call tests the status afterwards and decodes the results only if it is still a success.
void check_verifier(auth_handle *auth, opaque_auth *verifier, rpc_error *error) {
  if (!auth->ops->validate(auth, verifier)) {
    error->status = RPC_STAT_AUTH_ERROR;
    error->why = AUTH_INVALIDRESP;
    error->s2 = 0; // the client's own finding, no number of the server's
  }
}

// For a request it does not know, *answer stays untouched and false sends the transport on to its
// own requests. info must have room for a whole sockaddr_in or SOCKET.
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
  // The stream is left in free mode afterwards; tcp_call sets the operation again before it
  // encodes and before it decodes.
  stream->op = XDR_OP_FREE;
  return results_filter(stream, results);
}

// The stream lies inside the transport block, so it must be destroyed before the block is freed.
// The socket is closed only if the handle made it; one supplied by the caller stays open.
void release_handle(rpc_client *client, SOCKET sock, bool close_socket, xdr_stream *stream) {
  if (close_socket) os::closesocket(sock);
  if (stream->ops && stream->ops->destroy) stream->ops->destroy(stream);
  os::free(client->transport);
  os::free(client);
}

} // namespace tolvar::client

using tolvar::client::invalid_client_error;

namespace {
// Tells a finished handle from a null or half-built one. It reads the handle's fields, so it
// cannot recognise a handle that has already been freed.
bool usable(const rpc_client *client) { return client && client->transport && client->ops; }
} // namespace

TOLVAR_API rpc_status clnt_call(rpc_client *client, uint32_t procedure, xdr_proc xdr_args, void *args,
                                xdr_proc xdr_results, void *results, struct timeval timeout) {
  // The refusal is only returned, as there is no transport block to record it in; clnt_geterr
  // reports the same status for such a handle.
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
