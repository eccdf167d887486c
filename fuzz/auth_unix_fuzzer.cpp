// AUTH_UNIX credentials: the server's check of a raw credential body (in
// its 400-byte area, as a call leaves it) and xdr_authunix_parms decoding
// into allocated storage, then a free pass. When both accept the body they
// must agree on the identity, and a decoded credential must encode and
// decode back to itself.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.hpp"
#include "server/auth.hpp"
#include "tolvar/auth.h"
#include "tolvar/server.h"

using namespace tolvar::server;

namespace {

bool same(const authsys_parms &a, const authsys_parms &b) {
  if (a.stamp != b.stamp || a.uid != b.uid || a.gid != b.gid || a.gids_len != b.gids_len) return false;
  if (std::strcmp(a.machinename, b.machinename) != 0) return false;
  return a.gids_len == 0 || std::memcmp(a.gids, b.gids, a.gids_len * sizeof(int32_t)) == 0;
}

void release(authsys_parms *parms) {
  xdr_free(reinterpret_cast<xdr_proc>(xdr_authunix_parms), parms);
  if (parms->machinename || parms->gids) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::init_library();
  if (size > MAX_AUTH_BYTES) size = MAX_AUTH_BYTES;

  // the server's check
  alignas(8) char raw[MAX_AUTH_BYTES];
  std::memset(raw, 0xa5, sizeof raw);
  std::memcpy(raw, data, size);
  union {
    unix_credential unix_cred;
    char bytes[MAX_AUTH_BYTES];
  } decoded;
  std::memset(&decoded, 0, sizeof decoded);
  xprt_handle xprt;
  std::memset(&xprt, 0, sizeof xprt);
  xprt.xp_reply_verf.flavor = AUTH_UNIX;
  rpc_msg message;
  std::memset(&message, 0, sizeof message);
  message.call.cred = opaque_auth{AUTH_UNIX, raw, uint32_t(size)};
  svc_request request;
  std::memset(&request, 0, sizeof request);
  request.req_xprt = &xprt;
  request.req_decoded_cred = decoded.bytes;
  request.req_cred = message.call.cred;
  auth_stat why = authenticate(&request, &message);
  const authsys_parms &checked = decoded.unix_cred.parms;
  if (why == AUTH_OK) {
    if (checked.gids_len > NGRPS || std::strlen(checked.machinename) > MAX_MACHINE_NAME) __builtin_trap();
    if (xprt.xp_reply_verf.flavor != AUTH_NONE || xprt.xp_reply_verf.length != 0) __builtin_trap();
  } else if (why != AUTH_BADCRED) {
    __builtin_trap();
  }

  // the filter, over exactly the body's bytes
  fuzz::heap_copy body(std::vector<uint8_t>(data, data + size));
  xdr_stream xdrs;
  xdrmem_create(&xdrs, body.bytes, body.size, XDR_OP_DECODE);
  authsys_parms parms;
  std::memset(&parms, 0, sizeof parms);
  int32_t ok = xdr_authunix_parms(&xdrs, &parms);
  fuzz::destroy(&xdrs);
  if (ok) {
    if (parms.gids_len > NGRPS || !parms.machinename) __builtin_trap();
    // both end the name at its first NUL, so the texts compare equal even then
    if (why == AUTH_OK && !same(parms, checked)) __builtin_trap();

    char out[MAX_AUTH_BYTES + 64];
    xdr_stream enc;
    xdrmem_create(&enc, out, sizeof out, XDR_OP_ENCODE);
    if (!xdr_authunix_parms(&enc, &parms)) __builtin_trap();
    uint32_t length = enc.ops->get_pos(&enc);
    fuzz::destroy(&enc);
    xdr_stream dec;
    xdrmem_create(&dec, out, length, XDR_OP_DECODE);
    authsys_parms again;
    std::memset(&again, 0, sizeof again);
    if (!xdr_authunix_parms(&dec, &again) || !same(parms, again)) __builtin_trap();
    fuzz::destroy(&dec);
    release(&again);
  }
  release(&parms);
  return 0;
}
