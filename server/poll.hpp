// Serving the registered sockets from the program's message loop: the
// hidden window's procedure and the poll it runs.
#pragma once

#include "tolvar/server.h"

namespace tolvar::server {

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
