/* The catalogue server in C: serves the program over UDP and TCP with
 * svc_run until it is told to stop (SIGINT or SIGTERM).
 *
 *   catalogue-server [--portmapper]
 *
 * Without --portmapper nothing is registered with a portmapper: the server
 * prints its ports and clients reach it with the host form a.b.c.d.port. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "catalogue_service.h"

/* The stop byte ends svc_run from the handler: a single send on the
 * library's interrupt socket. */
static void stop(int signal_number) {
  (void)signal_number;
  svc_mt_interrupt(2);
}

int main(int argc, char **argv) {
  int use_portmapper = argc > 1 && strcmp(argv[1], "--portmapper") == 0;
  if (argc > 2 || (argc == 2 && !use_portmapper)) {
    fprintf(stderr, "usage: %s [--portmapper]\n", argv[0]);
    return 2;
  }
  if (!RPCInit(0)) return 1;
  /* TCP connections that never make the loop wait for a slow or silent
   * peer; a library that lacks the setting answers 0 and serves as before */
  if (RPCControl(RPC_CONTROL_BUFFERED_TCP, 1) != 1) fprintf(stderr, "server: connections may wait for their peers\n");
  if (!catalogue_serve_setup(use_portmapper)) {
    RPCExit();
    return 1;
  }
  signal(SIGINT, stop);
  signal(SIGTERM, stop);
  svc_run();
  catalogue_serve_cleanup();
  printf("server: stopped\n");
  RPCExit();
  return 0;
}
