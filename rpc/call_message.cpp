// The whole call message. Server transports decode every incoming call with
// it, so it moves the fixed part of the message with one request for buffer
// space instead of one stream operation per unit; streams that grant no
// space (files, a record fragment that ends early) take the general path.
#include <cstring>

#include "rpc/message.hpp"
#include "runtime/memory.hpp"
#include "xdr/unit.hpp"

using tolvar::rpc::units_of;
using tolvar::rpc::xdr_enum_field;

namespace {

// Units inside the space that inline_ handed out, advancing through it.
void put_unit(char *&at, uint32_t value) {
  tolvar::xdr::store_unit(at, value);
  at += 4;
}

uint32_t get_unit(const char *&at) {
  uint32_t value = tolvar::xdr::load_unit(at);
  at += 4;
  return value;
}

void put_auth(char *&at, const opaque_auth &auth) {
  put_unit(at, static_cast<uint32_t>(auth.flavor));
  put_unit(at, auth.length);
  if (auth.length == 0) return;
  std::memcpy(at, auth.body, auth.length);
  uint32_t padded = units_of(auth.length);
  std::memset(at + auth.length, 0, padded - auth.length);
  at += padded;
}

bool encode_inline(const rpc_msg *msg, char *at) {
  const call_body &call = msg->call;
  // The checks follow the writes so that both paths fail at the same unit.
  put_unit(at, msg->xid);
  put_unit(at, static_cast<uint32_t>(msg->mtype));
  if (msg->mtype != CALL) return false;
  put_unit(at, call.rpcvers);
  if (call.rpcvers != RPC_MSG_VERSION) return false;
  put_unit(at, call.prog);
  put_unit(at, call.vers);
  put_unit(at, call.proc);
  put_auth(at, call.cred);
  put_auth(at, call.verf);
  return true;
}

// A nonempty body whose flavor and length were already read. An allocation
// failure here is silent: the server drops the request either way.
bool decode_nonempty_body(xdr_stream *xdrs, opaque_auth &auth) {
  if (auth.length > MAX_AUTH_BYTES) return false;
  if (auth.body == nullptr) {
    auth.body = static_cast<char *>(rpc_calloc(auth.length, 1));
    if (auth.body == nullptr) return false;
  }
  if (const char *at = xdrs->ops->inline_(xdrs, static_cast<int32_t>(units_of(auth.length)))) {
    std::memcpy(auth.body, at, auth.length);
    return true;
  }
  return xdr_opaque(xdrs, auth.body, auth.length);
}

// Most calls carry empty bodies (AUTH_NONE): that test stays in the caller.
inline bool decode_body(xdr_stream *xdrs, opaque_auth &auth) {
  return auth.length == 0 || decode_nonempty_body(xdrs, auth);
}

// 1 or 0 when the inline path decided, -1 when the stream refused the head.
int decode_inline(xdr_stream *xdrs, rpc_msg *msg) {
  const char *at = xdrs->ops->inline_(xdrs, 8 * 4);
  if (at == nullptr) return -1;
  call_body &call = msg->call;
  msg->xid = get_unit(at);
  msg->mtype = static_cast<msg_type>(get_unit(at));
  if (msg->mtype != CALL) return 0;
  call.rpcvers = get_unit(at);
  if (call.rpcvers != RPC_MSG_VERSION) return 0;
  call.prog = get_unit(at);
  call.vers = get_unit(at);
  call.proc = get_unit(at);
  call.cred.flavor = static_cast<auth_flavor>(get_unit(at));
  call.cred.length = get_unit(at);
  if (!decode_body(xdrs, call.cred)) return 0;

  if (const char *verf = xdrs->ops->inline_(xdrs, 2 * 4)) {
    call.verf.flavor = static_cast<auth_flavor>(get_unit(verf));
    call.verf.length = get_unit(verf);
  } else if (!xdr_enum_field(xdrs, &call.verf.flavor) || !xdr_u_int(xdrs, &call.verf.length)) {
    return 0;
  }
  return decode_body(xdrs, call.verf) ? 1 : 0;
}

int32_t general_path(xdr_stream *xdrs, rpc_msg *msg) {
  call_body &call = msg->call;
  return xdr_u_long(xdrs, &msg->xid) && xdr_enum_field(xdrs, &msg->mtype) && msg->mtype == CALL &&
         xdr_u_long(xdrs, &call.rpcvers) && call.rpcvers == RPC_MSG_VERSION && xdr_u_long(xdrs, &call.prog) &&
         xdr_u_long(xdrs, &call.vers) && xdr_u_long(xdrs, &call.proc) && xdr_opaque_auth(xdrs, &call.cred) &&
         xdr_opaque_auth(xdrs, &call.verf);
}

} // namespace

int32_t xdr_call_message(xdr_stream *xdrs, rpc_msg *msg) {
  const call_body &call = msg->call;
  if (xdrs->op == XDR_OP_ENCODE) {
    if (call.cred.length > MAX_AUTH_BYTES || call.verf.length > MAX_AUTH_BYTES) return 0;
    uint32_t size = 10 * 4 + units_of(call.cred.length) + units_of(call.verf.length);
    if (char *at = xdrs->ops->inline_(xdrs, static_cast<int32_t>(size))) return encode_inline(msg, at) ? 1 : 0;
  } else if (xdrs->op == XDR_OP_DECODE) {
    int decided = decode_inline(xdrs, msg);
    if (decided >= 0) return decided;
  }
  return general_path(xdrs, msg);
}
