// AUTH_NONE: one handle for the whole process, its empty credential and
// verifier encoded once and sent as they are with every call.
#include "platform/os.hpp"
#include "tolvar/auth.h"
#include "tolvar/control.h"

namespace os = tolvar::os;

namespace {

struct authnone_private {
  auth_handle handle;
  char marshalled[20];
  uint32_t marshalled_len;
};

authnone_private authnone;

// Every operation starts from a clean slate of error numbers.
void clear_errors() {
  os::WSASetLastError(0);
  RPCSetLastError(0);
}

void authnone_next_verifier(auth_handle *) { clear_errors(); }

int32_t authnone_marshal(auth_handle *, xdr_stream *xdrs) {
  clear_errors();
  return xdrs->ops->put_bytes(xdrs, authnone.marshalled, authnone.marshalled_len);
}

int32_t authnone_validate(auth_handle *, opaque_auth *) {
  clear_errors();
  return 1;
}

int32_t authnone_refresh(auth_handle *) {
  clear_errors();
  return 0;
}

// The shared handle is never freed.
void authnone_destroy(auth_handle *) { clear_errors(); }

const auth_ops authnone_ops = {authnone_next_verifier, authnone_marshal, authnone_validate, authnone_refresh,
                               authnone_destroy};

// Runs once, under the language's guard for local statics, so that threads
// racing to the first authnone_create never see a half-built record.
bool build_authnone() {
  auth_handle &handle = authnone.handle;
  handle.cred = opaque_auth{AUTH_NONE, nullptr, 0};
  handle.verf = opaque_auth{AUTH_NONE, nullptr, 0};
  handle.ops = &authnone_ops;
  xdr_stream xdrs;
  xdrmem_create(&xdrs, authnone.marshalled, sizeof authnone.marshalled, XDR_OP_ENCODE);
  if (xdr_opaque_auth(&xdrs, &handle.cred) && xdr_opaque_auth(&xdrs, &handle.verf))
    authnone.marshalled_len = xdrs.ops->get_pos(&xdrs);
  xdrs.ops->destroy(&xdrs);
  return true;
}

} // namespace

auth_handle *authnone_create(void) {
  clear_errors();
  static const bool built = build_authnone();
  (void)built;
  return &authnone.handle;
}
