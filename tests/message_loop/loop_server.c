/* A program that serves from its own message loop, written as a Windows
 * program is: it registers a window class, makes its main window, gives it
 * to RPCInit and runs GetMessageA / DispatchMessageA on the same thread. The
 * library hooks every transport to its hidden window, so the loop serves the
 * calls; there is no svc_run. The same source builds for Windows and for
 * Linux, where the library provides the window service.
 *
 * Prints "ports UDP TCP" once it serves, and exits 0 after LOOP_QUIT. */
#include <stdio.h>

#include <tolvar/rpc.h>

#include "loop_protocol.h"

static long dispatched; /* messages this loop dispatched */

static int32_t xdr_pair(xdr_stream *xdrs, int32_t *pair) {
  return xdr_long(xdrs, &pair[0]) && xdr_long(xdrs, &pair[1]);
}

static void dispatch(svc_request *request, xprt_handle *xprt) {
  int32_t pair[2];
  int32_t answer;
  switch (request->req_procedure) {
  case LOOP_NULL:
    svc_sendreply(xprt, (xdr_proc)xdr_void, NULL);
    break;
  case LOOP_ADD:
    if (!svc_getargs(xprt, (xdr_proc)xdr_pair, pair)) {
      svcerr_decode(xprt);
      break;
    }
    answer = pair[0] + pair[1];
    svc_sendreply(xprt, (xdr_proc)xdr_long, &answer);
    break;
  case LOOP_MESSAGES:
    answer = (int32_t)dispatched;
    svc_sendreply(xprt, (xdr_proc)xdr_long, &answer);
    break;
  case LOOP_QUIT:
    svc_sendreply(xprt, (xdr_proc)xdr_void, NULL);
    PostQuitMessage(0);
    break;
  default:
    svcerr_noproc(xprt);
  }
}

static LRESULT TOLVAR_CALLBACK main_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

int main(void) {
  WNDCLASSA main_class = {0};
  HWND window;
  xprt_handle *udp;
  xprt_handle *tcp;
  MSG message;

  main_class.lpfnWndProc = main_procedure;
  main_class.lpszClassName = "loop-server";
  if (!RegisterClassA(&main_class)) return 2;
  window =
      CreateWindowExA(0, "loop-server", "loop server", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
  if (!window || !RPCInit(window)) return 3;
  udp = svcudp_create(INVALID_SOCKET);
  tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp) return 4;
  if (!svc_register(udp, LOOP_PROGRAM, LOOP_VERSION, dispatch, 0)) return 5;
  printf("ports %u %u\n", (unsigned)udp->xp_local_port, (unsigned)tcp->xp_local_port);
  fflush(stdout);

  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    ++dispatched;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }

  svc_unregister(LOOP_PROGRAM, LOOP_VERSION);
  svc_destroy(tcp);
  svc_destroy(udp);
  RPCExit();
  DestroyWindow(window);
  printf("served from %ld messages\n", dispatched);
  return 0;
}
