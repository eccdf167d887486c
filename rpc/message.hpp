// RPC message codecs used inside the library: the whole call message that
// server transports decode and the broadcast encodes, the two reply arms,
// and the translation of a decoded reply into a call's error record.
#pragma once

#include <cstdint>

#include "tolvar/auth.h"
#include "tolvar/control.h"
#include "tolvar/xdr.h"

// Moves a whole call message: xid, mtype, rpcvers, prog, vers, proc, cred
// and verf. mtype must be CALL and rpcvers 2, and neither body may exceed
// 400 bytes. Decoding fills bodies the caller pointed at storage of 400
// bytes, or allocates them exactly when null (a free pass releases them).
// Takes the stream's inline fast path when the stream grants it; both paths
// produce the same bytes and the same record. 1 or 0.
int32_t xdr_call_message(xdr_stream *xdrs, rpc_msg *msg);

// The two arms of a reply body, as xdr_replymsg's union drives them.
int32_t xdr_accepted_reply(xdr_stream *xdrs, accepted_reply *reply);
int32_t xdr_rejected_reply(xdr_stream *xdrs, rejected_reply *reply);

// Sets error->status from a reply that xdr_replymsg decoded, and the detail
// words the status carries (versions, reason, or the raw numbers of an
// unknown reply); other detail stays as it was. An authentication reason is
// recorded in the library's numbering (a standard 1 to 7 becomes 101 to
// 107), and the second word keeps the number the server sent.
void reply_to_rpc_error(const rpc_msg *msg, rpc_error *error);

namespace tolvar::rpc {

// xdr_enum on a 32-bit enumeration field of a message record.
template <typename E> inline int32_t xdr_enum_field(xdr_stream *xdrs, E *field) {
  static_assert(sizeof(E) == sizeof(int32_t));
  int32_t value = static_cast<int32_t>(*field);
  if (!xdr_enum(xdrs, &value)) return 0;
  *field = static_cast<E>(value);
  return 1;
}

// n rounded up to whole four-byte units.
inline constexpr uint32_t units_of(uint32_t n) { return (n + 3u) & ~3u; }

} // namespace tolvar::rpc
