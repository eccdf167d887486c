// Server-side authentication of incoming calls.
#pragma once

#include "tolvar/server.h"

namespace tolvar::server {

// The decoded AUTH_UNIX credential as a dispatch routine finds it behind
// req_decoded_cred: the record, then the storage its pointers point into.
struct unix_credential {
  authsys_parms parms;
  char machinename[MAX_MACHINE_NAME + 1];
  int32_t gids[NGRPS];
};
static_assert(sizeof(unix_credential) <= MAX_AUTH_BYTES, "the decoded credential fits its 400-byte area");

// Copies the call's credential into the request, resets the transport's
// reply verifier to AUTH_NONE and checks the credential by its flavor;
// AUTH_OK lets the call through, any other answer is the reason to deny it.
// req_decoded_cred must point at 400 bytes of storage.
auth_stat authenticate(svc_request *request, rpc_msg *message);

// The number a denial carries on the wire: the library's own reasons 101 to
// 107, or the standard 1 to 7 once RPCControl 31 asked for them. Other
// numbers go out as they are.
uint32_t reason_on_wire(auth_stat why);

} // namespace tolvar::server
