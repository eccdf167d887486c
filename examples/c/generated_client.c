/* The catalogue client over the stubs tolvar-rpcgen writes from
 * catalogue_rpc.x, against any of the catalogue servers:
 *
 *   catalogue-client-generated HOST udp|tcp */
#include <stdio.h>
#include <string.h>

#include "catalogue_rpc.h"

/* Sends one reading through the ECHO and TOTAL stubs and checks both answers. A failed ECHO does
   not stop the TOTAL call, so one run reports on both. Exits with 0 on success, 1 on failure and 2
   on wrong arguments. */
int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[2], "udp") != 0 && strcmp(argv[2], "tcp") != 0)) {
    fprintf(stderr, "usage: %s HOST udp|tcp\n", argv[0]);
    return 2;
  }
  if (!RPCInit(0)) return 1;
  rpc_client *client = clnt_create(argv[1], CATALOGUE_PROGRAM, CATALOGUE_VERSION, argv[2]);
  if (!client) {
    fprintf(stderr, "client: cannot reach %s: %s\n", argv[1], clnt_spcreateerror(NULL));
    RPCExit();
    return 1;
  }
  int32_t values[] = {3, 1, 4, 1, 5, 9, 2, 6};
  catalogue_tag hourly = {(char *)"hourly", NULL};
  catalogue_tag kitchen = {(char *)"kitchen", &hourly};
  /* The inner braces fill the counted array: 32 bytes / 4 gives a length of 8, then the pointer. */
  catalogue_reading sent = {(char *)"sensor-7", {sizeof values / sizeof values[0], values}, &kitchen};

  int ok = 1;
  catalogue_reading *echoed = catalogue_echo_1(&sent, client);
  /* The null test comes first because the others read through the pointer. */
  if (!echoed || strcmp(echoed->name, "sensor-7") != 0 || echoed->values.values_len != 8 || !echoed->tags ||
      strcmp(echoed->tags->next->text, "hourly") != 0) {
    fprintf(stderr, "%s\n", clnt_sperror(client, "client: ECHO failed"));
    ok = 0;
  } else {
    printf("client: ECHO came back as sent\n");
    clnt_freeres(client, (xdr_proc)xdr_catalogue_reading, echoed);
  }
  int32_t *total = catalogue_total_1(&sent, client);
  if (!total) {
    fprintf(stderr, "%s\n", clnt_sperror(client, "client: TOTAL failed"));
    ok = 0;
  } else {
    printf("client: total=%d\n", (int)*total);
    /* 3+1+4+1+5+9+2+6 is 31; an earlier ECHO failure keeps ok at 0. */
    ok = ok && *total == 31;
  }
  clnt_destroy(client);
  RPCExit();
  return ok ? 0 : 1;
}
