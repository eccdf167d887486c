// What the server loop needs to know of the multithreaded hand-off.
#pragma once

#include <cstdint>

// The number of transports that request threads own at this moment (their
// sockets are out of the registered set and come back with a wake byte).
int32_t svc_mt_transports_out();
