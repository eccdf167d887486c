// The interrupt socket as the server loop renews it.
#pragma once

#include "tolvar/platform.h"

namespace tolvar::server {

// Makes a new interrupt socket for a run of the loop and closes the one it
// replaces when close_previous is true (no other loop waits on it). The new
// socket, or INVALID_SOCKET when none could be made (nothing changes then).
SOCKET renew_interrupt_socket(bool close_previous);

// Wakes the loop so that it copies the registered set again; call after
// putting a socket back. The wake byte is sent unless one was sent that no
// reader of the interrupt socket (svc_mt_check_interrupt) has read yet:
// the loop that reads that one copies the set afterwards, and finds the
// caller's socket in it. A failed send is reported and does not count.
void wake_loop();

} // namespace tolvar::server
