// Request and reply plumbing shared by the server transports, and the
// call-throughs with which dispatch routines use a transport.
#include "server/transport.hpp"

#include <cstring>

#include "platform/os.hpp"
#include "rpc/message.hpp"
#include "runtime/host.hpp"
#include "server/auth.hpp"

namespace os = tolvar::os;

namespace tolvar::server {

// Carries a server transport from its socket to its release, and turns a dispatch routine's answer
// into a reply message. Creation obtains a socket and then binds it; each call is decoded first,
// and its xid is kept by the transport and put into the reply later. The public functions reach
// the transport through the operations table in its handle, so they work for any kind. Accepted
// replies meet in send_accepted, while denied ones are built apart in svcerr_auth; both end in the
// transport's xp_reply.
SOCKET transport_socket(SOCKET socket, int type, int protocol, bool *own) {
  *own = socket == INVALID_SOCKET;
  return *own ? os::socket(AF_INET, type, protocol) : socket;
}

bool transport_bind(SOCKET socket, sockaddr_in *bound) {
  sockaddr_in any;
  std::memset(&any, 0, sizeof any);
  any.sin_family = AF_INET;
  // The result of the plain bind is ignored on purpose: it fails for a socket that is already
  // bound, which then keeps its address. Only getsockname decides success.
  if (bind_socket(socket, &any) != 0) os::bind(socket, reinterpret_cast<sockaddr *>(&any), sizeof any);
  int length = sizeof *bound;
  return os::getsockname(socket, reinterpret_cast<sockaddr *>(bound), &length) == 0;
}

int32_t transport_decode_call(xdr_stream *stream, rpc_msg *message, uint32_t *xid) {
  // On failure *xid keeps the value of the previous call.
  if (!xdr_call_message(stream, message)) return 0;
  *xid = message->xid;
  return 1;
}

int32_t transport_encode_reply(xdr_stream *stream, rpc_msg *message, uint32_t xid) {
  // The stream stays in encode direction afterwards, so the next receive must set decode again
  // before it reads a call.
  stream->op = XDR_OP_ENCODE;
  message->xid = xid;
  return xdr_replymsg(stream, message);
}

// With XDR_OP_FREE the filter releases what decoding allocated for object and reads nothing from
// the stream.
int32_t transport_args(xdr_stream *stream, xdr_op op, xdr_proc filter, void *object) {
  if (!filter) return 0;
  stream->op = op;
  return filter(stream, object);
}

// The socket comes as a separate argument because the handle, and the copy in it, is wiped before
// the close.
void transport_release(xprt_handle *xprt, SOCKET socket) {
  std::memset(xprt, 0, sizeof *xprt);
  os::free(xprt);
  os::closesocket(socket);
}

} // namespace tolvar::server

using namespace tolvar::server;

// ---- call-throughs ----

int32_t svc_getargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  return xprt ? xprt->xp_optab->xp_getargs(xprt, filter, object) : 0;
}

int32_t svc_freeargs(xprt_handle *xprt, xdr_proc filter, void *object) {
  return xprt ? xprt->xp_optab->xp_freeargs(xprt, filter, object) : 0;
}

// A missing handle counts as dead, so a loop asking for more requests ends.
xprt_state svc_stat(xprt_handle *xprt) { return xprt ? xprt->xp_optab->xp_stat(xprt) : XPRT_DEAD; }

// The TCP transport frees the handle here, so the caller must not touch it again.
void svc_destroy(xprt_handle *xprt) {
  if (xprt) xprt->xp_optab->xp_destroy(xprt);
}

// ---- replies ----

namespace {

// The caller has zeroed reply and filled in what belongs to stat, such as results or a version
// range; this adds the rest.
int32_t send_accepted(xprt_handle *xprt, accept_stat stat, rpc_msg &reply) {
  if (!xprt) return 0;
  reply.mtype = REPLY;
  reply.reply.stat = MSG_ACCEPTED;
  // Copies the verifier but not its body, which stays in the transport's memory and must live
  // until xp_reply has encoded it.
  reply.reply.accepted.verf = xprt->xp_reply_verf;
  reply.reply.accepted.stat = stat;
  return xprt->xp_optab->xp_reply(xprt, &reply);
}

int32_t send_accepted(xprt_handle *xprt, accept_stat stat) {
  rpc_msg reply;
  std::memset(&reply, 0, sizeof reply);
  return send_accepted(xprt, stat, reply);
}

} // namespace

int32_t svc_sendreply(xprt_handle *xprt, xdr_proc filter, void *results) {
  rpc_msg reply;
  std::memset(&reply, 0, sizeof reply);
  reply.reply.accepted.results.object = results;
  // The filter runs only while the reply is encoded, inside xp_reply, so results must stay valid
  // until this returns.
  reply.reply.accepted.results.filter = filter;
  return send_accepted(xprt, SUCCESS, reply);
}

int32_t svcerr_noproc(xprt_handle *xprt) { return send_accepted(xprt, PROC_UNAVAIL); }
int32_t svcerr_noprog(xprt_handle *xprt) { return send_accepted(xprt, PROG_UNAVAIL); }
int32_t svcerr_decode(xprt_handle *xprt) { return send_accepted(xprt, GARBAGE_ARGS); }
int32_t svcerr_systemerr(xprt_handle *xprt) { return send_accepted(xprt, SYSTEM_ERR); }

int32_t svcerr_progvers(xprt_handle *xprt, uint32_t low, uint32_t high) {
  rpc_msg reply;
  std::memset(&reply, 0, sizeof reply);
  // The range tells the client what would work: 2 and 4 for a program served in versions 2 to 4.
  reply.reply.accepted.mismatch_info.low = low;
  reply.reply.accepted.mismatch_info.high = high;
  return send_accepted(xprt, PROG_MISMATCH, reply);
}

// A denied reply carries no verifier and has a different layout, so it cannot go through
// send_accepted.
int32_t svcerr_auth(xprt_handle *xprt, auth_stat why) {
  if (!xprt) return 0;
  rpc_msg reply;
  std::memset(&reply, 0, sizeof reply);
  reply.mtype = REPLY;
  reply.reply.stat = MSG_DENIED;
  reply.reply.rejected.stat = AUTH_ERROR;
  reply.reply.rejected.why = static_cast<auth_stat>(reason_on_wire(why));
  return xprt->xp_optab->xp_reply(xprt, &reply);
}

int32_t svcerr_weakauth(xprt_handle *xprt) { return svcerr_auth(xprt, AUTH_TOOWEAK); }
