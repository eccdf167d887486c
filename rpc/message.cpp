// The authenticator, the call header and the reply message filters.
#include "rpc/message.hpp"
#include "runtime/memory.hpp"

using tolvar::rpc::xdr_enum_field;

int32_t xdr_opaque_auth(xdr_stream *xdrs, opaque_auth *auth) {
  if (!auth) return 0;
  if (!xdr_enum_field(xdrs, &auth->flavor)) return 0;
  return xdr_bytes(xdrs, &auth->body, &auth->length, MAX_AUTH_BYTES);
}

int32_t xdr_callhdr(xdr_stream *xdrs, rpc_msg *msg) {
  if (!msg) return 0;
  // The record is completed whatever the direction, so a caller that builds
  // its header through this filter always holds a well-formed call.
  msg->mtype = CALL;
  msg->call.rpcvers = RPC_MSG_VERSION;
  if (xdrs->op != XDR_OP_ENCODE) return 0;
  return xdr_u_long(xdrs, &msg->xid) && xdr_enum_field(xdrs, &msg->mtype) && xdr_u_long(xdrs, &msg->call.rpcvers) &&
         xdr_u_long(xdrs, &msg->call.prog) && xdr_u_long(xdrs, &msg->call.vers);
}

namespace {

int32_t accepted_body(xdr_stream *xdrs, accepted_reply *reply) {
  if (!xdr_enum_field(xdrs, &reply->stat)) return 0;
  switch (reply->stat) {
  case SUCCESS:
    return reply->results.filter(xdrs, reply->results.object);
  case PROG_MISMATCH:
    return xdr_u_long(xdrs, &reply->mismatch_info.low) && xdr_u_long(xdrs, &reply->mismatch_info.high);
  default:
    // The other statuses carry nothing; an unknown one is the caller's to map.
    return 1;
  }
}

} // namespace

int32_t xdr_accepted_reply(xdr_stream *xdrs, accepted_reply *reply) {
  const bool had_body = reply->verf.body != nullptr;
  if (!xdr_opaque_auth(xdrs, &reply->verf)) return 0;
  if (accepted_body(xdrs, reply)) return 1;
  // A verifier body this decode allocated goes back with the failure.
  if (xdrs->op == XDR_OP_DECODE && !had_body) {
    rpc_free(reply->verf.body);
    reply->verf.body = nullptr;
  }
  return 0;
}

int32_t xdr_rejected_reply(xdr_stream *xdrs, rejected_reply *reply) {
  if (!xdr_enum_field(xdrs, &reply->stat)) return 0;
  switch (reply->stat) {
  case RPC_MISMATCH:
    return xdr_u_long(xdrs, &reply->mismatch_info.low) && xdr_u_long(xdrs, &reply->mismatch_info.high);
  case AUTH_ERROR:
    return xdr_enum_field(xdrs, &reply->why);
  default:
    return 0;
  }
}

namespace {

const xdr_union_arm reply_arms[] = {
    {MSG_ACCEPTED, reinterpret_cast<xdr_proc>(xdr_accepted_reply)},
    {MSG_DENIED, reinterpret_cast<xdr_proc>(xdr_rejected_reply)},
    {-1, nullptr},
};

} // namespace

int32_t xdr_replymsg(xdr_stream *xdrs, rpc_msg *msg) {
  if (!msg) return 0;
  if (!xdr_u_long(xdrs, &msg->xid) || !xdr_enum_field(xdrs, &msg->mtype) || msg->mtype != REPLY) return 0;
  static_assert(sizeof(msg->reply.stat) == sizeof(int32_t));
  return xdr_union(xdrs, reinterpret_cast<int32_t *>(&msg->reply.stat), reinterpret_cast<char *>(&msg->reply.accepted),
                   reply_arms, nullptr);
}
