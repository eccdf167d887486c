// The interrupt socket as the server loop renews it.
#pragma once

#include "tolvar/platform.h"

namespace tolvar::server {

// Makes a new interrupt socket for a run of the loop and closes the one it
// replaces when close_previous is true (no other loop waits on it). The new
// socket, or INVALID_SOCKET when none could be made (nothing changes then).
SOCKET renew_interrupt_socket(bool close_previous);

} // namespace tolvar::server
