/* The catalogue served from a Windows program's own message loop: the
 * program gives RPCInit its main window, and from then on every transport
 * it creates is hooked to the library's hidden window, so that calls are
 * served by DispatchMessage on this thread. No svc_run, no second thread.
 *
 *   catalogue-server-window [--portmapper] [--calls N]
 *
 * With --calls N the program closes its window, and so ends its loop, after
 * serving N calls of the ECHO and TOTAL procedures. It builds unchanged on
 * Linux, where the library provides the window service. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalogue_service.h"

static HWND main_window;
static unsigned long calls_left; /* 0: serve until the window is closed */

static void dispatch(svc_request *request, xprt_handle *xprt) {
  catalogue_dispatch(request, xprt);
  uint32_t procedure = request->req_procedure;
  if (calls_left && (procedure == CATALOGUE_ECHO || procedure == CATALOGUE_TOTAL) && --calls_left == 0)
    PostMessageA(main_window, WM_CLOSE, 0, 0);
}

static LRESULT TOLVAR_CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

int main(int argc, char **argv) {
  int use_portmapper = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--portmapper") == 0) {
      use_portmapper = 1;
    } else if (strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls_left = strtoul(argv[++i], NULL, 10);
    } else {
      fprintf(stderr, "usage: %s [--portmapper] [--calls N]\n", argv[0]);
      return 2;
    }
  }

  WNDCLASSA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.lpszClassName = "CatalogueMain";
  window_class.hCursor = LoadCursorA(NULL, IDC_ARROW);
  if (!RegisterClassA(&window_class)) return 1;
  main_window = CreateWindowExA(0, "CatalogueMain", "Catalogue", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, NULL, NULL);
  if (!main_window) return 1;

  /* with a window, transports registered from now on are served through
   * window messages */
  if (!RPCInit(main_window)) return 1;
  catalogue_set_dispatch(dispatch);
  if (!catalogue_serve_setup(use_portmapper)) {
    RPCExit();
    return 1;
  }

  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }

  catalogue_serve_cleanup();
  printf("server: stopped\n");
  fflush(stdout);
  RPCExit();
  return 0;
}
