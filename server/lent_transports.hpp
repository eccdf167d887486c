// The transports that request threads own, as the server loop watches them.
// While a transport is lent its socket is out of the registered set; svc_run
// still waits on it, so that the next call wakes the loop directly once the
// transport is back, and the thread that gives it back sends no wake byte.
// Other loops (the program's own, window-message serving) never watch, and
// get the wake byte as before.
#pragma once

#include <cstdint>

#include "tolvar/server.h"

namespace tolvar::server {

// A lent transport as the loop saw it when it copied the set.
struct watched_transport {
  SOCKET socket;
  xprt_handle *xprt;
};

// Lends xprt to a request thread. The caller holds the library lock and
// takes the socket out of the registered set in the same hold.
void lend_transport(xprt_handle *xprt);

// Takes the lent xprt back, to put its socket back in the registered set in
// the same hold, or for good (ended) before it is destroyed. True when the
// loop must be woken: for a return, when no loop watched it or one found it
// ready while it was lent; for good, when a loop's wait holds its socket,
// which is about to close. The caller holds the library lock.
bool take_back_transport(const xprt_handle *xprt, bool ended);

// ---- for svc_run; the caller holds the library lock ----

// Appends the sockets of lent transports that the loop may wait on (up to
// room) and records them in watched (room entries): how many were appended.
uint32_t watch_lent_transports(socket_set *set, uint32_t room, watched_transport *watched);
// Of a watched transport whose socket is ready: true when it is back and
// may be served; false when it is still lent (its return then wakes the
// loop, and the loop leaves it out until then) or gone.
bool watched_transport_is_back(const watched_transport &watched);
// Counts the lent transports taken back for good; the loop compares it to
// tell a socket closed under its wait from a fault of its own.
uint32_t lent_transports_ended();
// The loop has stopped watching: every return from now on wakes.
void stop_watching_lent_transports();

} // namespace tolvar::server
