// Hooking a server socket to the hidden window, so that the program's
// message loop serves it.
#pragma once

#include "tolvar/server.h"

namespace tolvar::server {

// Called by xprt_register for every transport: 0 when the socket may be
// served (hooked to the hidden window, or nothing to do because the program
// gave RPCInit no window), else the socket error that stopped it (10093 when
// there is no task or the window cannot be made), already reported. The
// first hook makes the hidden window, on the calling thread.
int hook_transport(xprt_handle *xprt);

// Asks the platform to post the hidden window's socket message whenever the
// socket has a connection to accept, a datagram or bytes to read, or has
// finished connecting, and with writes also when it can send again: 0, or
// SOCKET_ERROR with the socket error set.
int hook_socket(SOCKET socket, HWND hidden_window, bool writes = false);

// A buffered connection that a request thread gives back: hooked again, so
// that what came meanwhile is reported, and the hidden window told when the
// connection has a deadline to watch. Nothing for other transports or
// without the hidden window.
void hook_returned_connection(xprt_handle *xprt);

} // namespace tolvar::server
