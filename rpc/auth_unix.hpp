// AUTH_UNIX inside the library: the handle's private record, the
// re-marshalling of its credential and verifier, and the clock stamp that
// its credential carries.
#pragma once

#include <cstdint>

#include "tolvar/auth.h"

// Private record of an AUTH_UNIX handle. cred of the handle shares its body
// with orig_cred or short_cred; both bodies are owned here.
struct authunix_private {
  opaque_auth orig_cred;  // the full credential built at creation
  opaque_auth short_cred; // the server's short-hand credential, if any
  uint32_t short_faults;  // refreshes that fell back to the full credential
  char marshalled[MAX_AUTH_BYTES];
  uint32_t marshalled_len;
};

// Re-encodes the handle's cred and verf into marshalled. When they no
// longer fit, reports it and keeps the bytes marshalled before.
void authunix_remarshal(auth_handle *handle);

// The platform's UTC clock folded into the two words the credential's
// stamp is taken from (minute resolution in the seconds word).
void rpc_time_stamp(uint32_t *seconds, uint32_t *microseconds);
