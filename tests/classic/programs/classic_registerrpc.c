/* A classic server made with registerrpc: one routine a procedure, over
 * UDP, and svc_exit from the QUIT routine.
 *   classic_registerrpc [--echo]
 * prints "= svc_run returned" and exits 0 after QUIT. ECHO, whose argument
 * is a string, is registered with --echo only: libtirpc's registerrpc
 * decodes arguments into an area it does not clear, and a string decoded
 * there crashes it. */
#include <stdio.h>
#include <string.h>

#include "classic_protocol.h"

static char *add(char *arguments) {
  static int sum;
  struct pair *pair = (struct pair *)arguments;
  sum = pair->a + pair->b;
  return (char *)&sum;
}

static char *echo(char *arguments) {
  static char *text;
  static char copy[CLASSIC_TEXT_MAX + 1];
  strncpy(copy, *(char **)arguments, CLASSIC_TEXT_MAX);
  text = copy;
  return (char *)&text;
}

static char *quit(char *arguments) {
  static int nothing;
  (void)arguments;
  svc_exit();
  return (char *)&nothing;
}

int main(int argc, char **argv) {
  int with_echo = argc > 1 && strcmp(argv[1], "--echo") == 0;
  if (registerrpc(CLASSIC_PROG, CLASSIC_VERS, CLASSIC_ADD, add, (xdrproc_t)xdr_pair, (xdrproc_t)xdr_int) != 0 ||
      (with_echo &&
       registerrpc(CLASSIC_PROG, CLASSIC_VERS, CLASSIC_ECHO, echo, (xdrproc_t)xdr_text, (xdrproc_t)xdr_text) != 0) ||
      registerrpc(CLASSIC_PROG, CLASSIC_VERS, CLASSIC_QUIT, quit, (xdrproc_t)xdr_void, (xdrproc_t)xdr_void) != 0) {
    fprintf(stderr, "classic_registerrpc: registration failed\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  svc_run();
  pmap_unset(CLASSIC_PROG, CLASSIC_VERS);
  printf("= svc_run returned\n");
  return 0;
}
