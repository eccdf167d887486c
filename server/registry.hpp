// The registry of services: program and version bound to dispatch routines.
#pragma once

#include "tolvar/server.h"

namespace tolvar::server {

// What the registry knows of a call's program and version.
struct service_match {
  svc_dispatch_fn dispatch; // the routine of the pair, or null
  bool program_found;       // some version of the program is registered
  uint32_t low, high;       // the registered versions of the program otherwise
};

// Looks the pair up under the library lock, so services may be registered
// and unregistered while request threads dispatch.
service_match find_service(uint32_t prog, uint32_t vers);

} // namespace tolvar::server
