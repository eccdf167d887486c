// Window-message serving: server sockets hooked to the library's hidden
// window, whose procedure serves them from the program's message loop. One
// header for the three files of that side (window_hook.cpp: the hooks;
// hidden_window.cpp: the window and its class; poll.cpp: the window's
// procedure, its poll and the deadline timer of buffered connections); the
// rest of the server reaches it only through what is declared here.
#pragma once

#include "tolvar/server.h"
#include "runtime/task.hpp"

namespace tolvar::server {

// ---- hooks (window_hook.cpp) ----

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

// ---- the hidden window (hidden_window.cpp) ----

// The message the platform posts for a socket event: the socket in wparam,
// the event in the low half of lparam and its error in the high half.
inline constexpr UINT WM_SVC_SOCKET = 0x0400 + 200;

// Registers a window class of a new name and makes the hidden window from it,
// on the calling thread, which then owns it and must dispatch its messages.
// Stores it in the task: 0, or 10093 when the class or the window cannot be
// made (reported; a class that was registered stays registered).
int hidden_window_create(rpc_task *task);

// The class name the last attempt used ("" before the first).
const char *hidden_window_class_name();

// ---- the window's procedure (poll.cpp) ----

// The hidden window's procedure. For the socket message it polls the
// registered sockets without waiting and serves the ready ones; an event that
// comes while requests are being served (a dispatch routine that pumps
// messages, or svc_getreqset on another thread) is turned into one more poll
// once the outer one is done. Other messages go to DefWindowProcA. Runs on
// the thread that owns the hidden window; answers 0 for socket messages.
LRESULT TOLVAR_CALLBACK WinSockEventProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Selects the sockets of set that are readable, without waiting, and serves
// them with svc_getreqset; the set is left holding the ready sockets, or
// empty when none was ready or select failed (reported).
void poll_sockets(socket_set *set);

} // namespace tolvar::server
