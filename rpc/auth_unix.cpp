// AUTH_UNIX: a credential naming a machine and a user, encoded once at
// creation and marshalled with every call, and the short-hand credential a
// server may hand back in its verifier.
#include <cstring>

#include "platform/os.hpp"
#include "rpc/auth_unix.hpp"
#include "runtime/memory.hpp"
#include "runtime/report.hpp"
#include "tolvar/control.h"

namespace os = tolvar::os;

namespace {

constexpr opaque_auth empty_auth{AUTH_NONE, nullptr, 0};

authunix_private *private_of(auth_handle *handle) { return static_cast<authunix_private *>(handle->private_data); }

uint32_t current_stamp() {
  uint32_t seconds, microseconds;
  rpc_time_stamp(&seconds, &microseconds);
  return seconds;
}

void authunix_next_verifier(auth_handle *) {}

int32_t authunix_marshal(auth_handle *handle, xdr_stream *xdrs) {
  authunix_private *p = private_of(handle);
  return xdrs->ops->put_bytes(xdrs, p->marshalled, p->marshalled_len);
}

// A server that answers with an AUTH_SHORT verifier offers a short-hand
// credential for later calls; take it when it decodes.
int32_t authunix_validate(auth_handle *handle, opaque_auth *verifier) {
  if (verifier->flavor != AUTH_SHORT) return 1;
  authunix_private *p = private_of(handle);
  xdr_stream xdrs;
  xdrmem_create(&xdrs, verifier->body, verifier->length, XDR_OP_DECODE);
  rpc_free(p->short_cred.body);
  p->short_cred.body = nullptr;
  if (xdr_opaque_auth(&xdrs, &p->short_cred)) {
    handle->cred = p->short_cred;
  } else {
    xdr_free(reinterpret_cast<xdr_proc>(xdr_opaque_auth), &p->short_cred);
    p->short_cred.body = nullptr;
    handle->cred = p->orig_cred;
  }
  authunix_remarshal(handle);
  xdrs.ops->destroy(&xdrs);
  return 1;
}

// The server no longer knows the short-hand credential: go back to the full
// one, with a fresh stamp so that it does not look like a replay.
int32_t authunix_refresh(auth_handle *handle) {
  authunix_private *p = private_of(handle);
  if (handle->cred.body == p->orig_cred.body) return 0;
  p->short_faults++;
  authsys_parms parms{};
  xdr_stream xdrs;
  xdrmem_create(&xdrs, p->orig_cred.body, p->orig_cred.length, XDR_OP_DECODE);
  int32_t ok = xdr_authunix_parms(&xdrs, &parms);
  if (ok) {
    parms.stamp = current_stamp();
    xdrs.op = XDR_OP_ENCODE;
    xdrs.ops->set_pos(&xdrs, 0);
    ok = xdr_authunix_parms(&xdrs, &parms);
    if (ok) {
      handle->cred = p->orig_cred;
      authunix_remarshal(handle);
    }
  }
  xdrs.op = XDR_OP_FREE;
  xdr_authunix_parms(&xdrs, &parms);
  xdrs.ops->destroy(&xdrs);
  return ok;
}

void authunix_destroy(auth_handle *handle) {
  if (handle == nullptr) return;
  if (authunix_private *p = private_of(handle)) {
    rpc_free(p->orig_cred.body);
    rpc_free(p->short_cred.body);
    os::free(p);
    handle->private_data = nullptr;
  }
  rpc_free(handle->verf.body);
  os::free(handle);
}

const auth_ops authunix_ops = {authunix_next_verifier, authunix_marshal, authunix_validate, authunix_refresh,
                               authunix_destroy};

} // namespace

void authunix_remarshal(auth_handle *handle) {
  authunix_private *p = private_of(handle);
  // Encode aside and keep the result only when all of it fits, so that a
  // failure leaves the bytes marshalled before intact.
  char staged[MAX_AUTH_BYTES];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, staged, sizeof staged, XDR_OP_ENCODE);
  if (xdr_opaque_auth(&xdrs, &handle->cred) && xdr_opaque_auth(&xdrs, &handle->verf)) {
    p->marshalled_len = xdrs.ops->get_pos(&xdrs);
    std::memcpy(p->marshalled, staged, p->marshalled_len);
  } else {
    tolvar::rpc_report("auth_none - Fatal marshalling problem");
  }
  xdrs.ops->destroy(&xdrs);
}

auth_handle *authunix_create(const char *machinename, int32_t uid, int32_t gid, int32_t gids_len, const int32_t *gids) {
  auto *handle = static_cast<auth_handle *>(os::calloc(1, sizeof(auth_handle)));
  auto *p = static_cast<authunix_private *>(os::calloc(1, sizeof(authunix_private)));
  if (handle == nullptr || p == nullptr) {
    os::free(p);
    os::free(handle);
    qk_errorMsg("Out of memory", "authentication failed");
    return nullptr;
  }
  handle->ops = &authunix_ops;
  handle->private_data = p;
  handle->verf = empty_auth;
  p->short_cred = empty_auth;

  // The filter only reads the record while encoding.
  authsys_parms parms{current_stamp(),
                      const_cast<char *>(machinename),
                      uid,
                      gid,
                      static_cast<uint32_t>(gids_len),
                      const_cast<int32_t *>(gids)};
  char encoded[MAX_AUTH_BYTES];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, encoded, sizeof encoded, XDR_OP_ENCODE);
  bool encoded_ok = xdr_authunix_parms(&xdrs, &parms);
  uint32_t length = xdrs.ops->get_pos(&xdrs);
  xdrs.ops->destroy(&xdrs);
  if (!encoded_ok) {
    os::free(p);
    os::free(handle);
    tolvar::rpc_report("authunix_create: xdr_authunix_parms failed");
    return nullptr;
  }

  p->orig_cred = opaque_auth{AUTH_UNIX, static_cast<char *>(rpc_calloc(length, 1)), length};
  if (p->orig_cred.body == nullptr) {
    os::free(p);
    os::free(handle);
    qk_errorMsg("Out of memory", "authentication failed");
    return nullptr;
  }
  std::memcpy(p->orig_cred.body, encoded, length);
  handle->cred = p->orig_cred;
  authunix_remarshal(handle);
  return handle;
}

auth_handle *authunix_create_default(void) {
  char name[65];
  if (qk_gethostname(name, 64) != 0) {
    tolvar::rpc_report("authunix_create_default: sxn_gethostname failed");
    return nullptr;
  }
  name[64] = '\0';
  // Where the platform knows the calling process, send who it really is
  // rather than claim root to every server that trusts AUTH_UNIX.
  uint32_t uid = 0, gid = 0;
  uint32_t groups[NGRPS] = {};
  int count = 0;
  if (!os::unix_identity(&uid, &gid, groups, &count, NGRPS)) {
    uid = gid = 0;
    count = 0;
  }
  if (count < 0) count = 0;
  if (count > NGRPS) count = NGRPS;
  int32_t gids[NGRPS];
  for (int i = 0; i < NGRPS; ++i) gids[i] = static_cast<int32_t>(groups[i]);
  return authunix_create(name, static_cast<int32_t>(uid), static_cast<int32_t>(gid), count, gids);
}
