// What the server loop needs to know of the multithreaded hand-off.
#pragma once

#include <cstdint>

#include "server/auth.hpp"
#include "tolvar/server.h"

namespace tolvar::server {

// Where a call's credential is decoded to: a Unix credential, or the raw
// area a flavor of the application's own fills.
union decoded_credential {
  unix_credential unix_cred;
  char bytes[MAX_AUTH_BYTES];
};

// The working storage of one call: the message, the raw credential and
// verifier bodies it is decoded into, and the decoded credential.
struct call_storage {
  rpc_msg message;
  char cred[MAX_AUTH_BYTES];
  char verf[MAX_AUTH_BYTES];
  decoded_credential decoded;
};

} // namespace tolvar::server
