/* The catalogue client in C: sends one reading to a catalogue server, has
 * it echoed and totalled, and shows what went each way and how long each
 * call took.
 *
 *   catalogue-client HOST udp|tcp
 *
 * HOST is a name or a.b.c.d (the port then comes from the portmapper there)
 * or a.b.c.d.port (a server that registered only locally). */
#include <stdio.h>
#include <string.h>

#include "catalogue_service.h"

/* Calls one procedure and reports its status and time; 1 on success. */
static int call(rpc_client *client, uint32_t procedure, catalogue_reading *args, xdr_proc results_filter, void *results,
                double *ms) {
  struct timeval timeout = {10, 0};
  double start = catalogue_now_ms();
  rpc_status status =
      clnt_call(client, procedure, (xdr_proc)xdr_catalogue_reading, args, results_filter, results, timeout);
  *ms = catalogue_now_ms() - start;
  if (status != RPC_STAT_SUCCESS) {
    fprintf(stderr, "%s\n", clnt_sperror(client, "client: call failed"));
    return 0;
  }
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[2], "udp") != 0 && strcmp(argv[2], "tcp") != 0)) {
    fprintf(stderr, "usage: %s HOST udp|tcp\n", argv[0]);
    return 2;
  }
  const char *host = argv[1], *protocol = argv[2];
  if (!RPCInit(0)) return 1;

  double start = catalogue_now_ms();
  rpc_client *client = clnt_create(host, CATALOGUE_PROGRAM, CATALOGUE_VERSION, protocol);
  if (!client) {
    fprintf(stderr, "client: cannot reach %s over %s: %s\n", host, protocol, clnt_spcreateerror(NULL));
    RPCExit();
    return 1;
  }
  printf("client: connected to %s over %s in %.3f ms\n", host, protocol, catalogue_now_ms() - start);

  int32_t values[] = {3, 1, 4, 1, 5, 9, 2, 6};
  catalogue_tag hourly = {"hourly", NULL};
  catalogue_tag kitchen = {"kitchen", &hourly};
  catalogue_reading sent = {"sensor-7", sizeof values / sizeof values[0], values, &kitchen};

  int ok = 1;
  double ms;
  catalogue_reading echoed;
  memset(&echoed, 0, sizeof echoed);
  printf("client: sending ECHO ");
  catalogue_print(stdout, &sent);
  printf("\n");
  if (call(client, CATALOGUE_ECHO, &sent, (xdr_proc)xdr_catalogue_reading, &echoed, &ms)) {
    printf("client: received in %.3f ms ", ms);
    catalogue_print(stdout, &echoed);
    printf("\n");
    if (!catalogue_equal(&sent, &echoed)) {
      fprintf(stderr, "client: the echo differs from what was sent\n");
      ok = 0;
    }
    clnt_freeres(client, (xdr_proc)xdr_catalogue_reading, &echoed);
  } else {
    ok = 0;
  }

  int32_t total = 0;
  printf("client: sending TOTAL of the same reading\n");
  if (call(client, CATALOGUE_TOTAL, &sent, (xdr_proc)xdr_int, &total, &ms)) {
    printf("client: received in %.3f ms total=%d\n", ms, (int)total);
    if (total != 31) {
      fprintf(stderr, "client: expected the total 31\n");
      ok = 0;
    }
  } else {
    ok = 0;
  }

  clnt_destroy(client);
  RPCExit();
  return ok ? 0 : 1;
}
