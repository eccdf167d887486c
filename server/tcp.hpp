// Time-outs of the TCP server transport's connections, and what the
// dispatch step asks of its listeners.
#pragma once

#include "tolvar/server.h"

namespace tolvar::server {

// One wait of a connection's read for data: 10 seconds. The read gives up,
// and the connection dies, after tcp_read_attempts waits in a row expire.
// Tests shorten it; change it only while no connection is being read.
extern timeval tcp_read_wait;
inline constexpr int tcp_read_attempts = 4;

// A request thread takes the transport (lent) or gives it back: the loop
// leaves a buffered connection's unsent replies and deadlines alone while a
// request thread owns it. Nothing for other transports.
void lend_connection(xprt_handle *xprt, bool lent);

// A listener accepts one connection per readiness; with thousands of
// connections calling, a turn of the loop lasts long enough that new ones
// would wait many turns. After its readiness has been served, a listener
// accepts the connections that are already pending, up to a bound, in the
// same turn. Nothing for other transports.
void accept_pending(xprt_handle *xprt);
bool is_listener(const xprt_handle *xprt);

struct buffered_connection;
// The state of a buffered connection (RPC_CONTROL_BUFFERED_TCP), or null for other
// transports.
buffered_connection *buffered_of(xprt_handle *xprt);

} // namespace tolvar::server
