/* A classic client of the test program: clnt_create, CLSET_TIMEOUT,
 * clnt_call with AUTH_NONE and AUTH_UNIX, auth_destroy, the errors of an
 * unknown procedure and version, clnt_perror and xdr_sizeof.
 *   classic_client HOST PROTO [all|basic|extras|quit]
 * all (the default) makes every call; basic only NULL, ADD and the unknown
 * version; extras only ECHO and the unknown procedure; quit only QUIT.
 * Prints one "= " line per result; exits 0 when the calls that must succeed
 * did, 1 otherwise, 2 on bad usage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "classic_protocol.h"

/* One client handle carries the calls in turn, in groups that the mode selects, and a second
   handle then tries the version the server lacks. report prints a status without judging it;
   require and two branches in main add to this counter. Once the handle exists, the exit code is 1
   exactly when the counter is not zero. */
static int failures;

/* Hands the status back unchanged, so that a call can be printed and tested in one expression. */
static enum clnt_stat report(CLIENT *client, const char *what, enum clnt_stat status) {
  printf("= %s: status %d\n", what, (int)status);
  if (status != RPC_SUCCESS) clnt_perror(client, (char *)what);
  return status;
}

static void require(const char *what, int ok) {
  printf("= %s %s\n", what, ok ? "ok" : "FAIL");
  if (!ok) failures++;
}

static void whoami(CLIENT *client, const char *as, struct timeval timeout) {
  struct caller caller;
  u_int i;
  /* The null pointers make the decoder allocate the machine name and the group list itself. */
  memset(&caller, 0, sizeof caller);
  if (report(client, as,
             clnt_call(client, CLASSIC_WHOAMI, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_caller, (caddr_t)&caller,
                       timeout)) != RPC_SUCCESS)
    return;
  printf("= %s: flavor %d uid %d gid %d machine '%s' address %d gids", as, caller.flavor, caller.uid, caller.gid,
         caller.machine ? caller.machine : "", (int)caller.address_known);
  for (i = 0; i < caller.gids_len; i++) printf(" %d", caller.gids[i]);
  printf("\n");
  /* Releases the name and the group list that decoding allocated; the struct itself is on the
     stack. */
  clnt_freeres(client, (xdrproc_t)xdr_caller, (caddr_t)&caller);
}

int main(int argc, char **argv) {
  CLIENT *client, *other;
  struct timeval timeout = {5, 0}, read_back = {0, 0};
  struct pair pair = {40, 2};
  int sum = 0;
  char *text = "from a classic client", *echoed = NULL;
  gid_t gids[2] = {9, 10};
  const char *mode = argc > 3 ? argv[3] : "all";
  /* all switches on both groups, and alone adds the whoami calls. With "extras" the three flags
     are 0, 0 and 1; with "quit" they are all 0. */
  int all = strcmp(mode, "all") == 0, basic = all || strcmp(mode, "basic") == 0;
  int extras = all || strcmp(mode, "extras") == 0;

  if (argc < 3 || (!basic && !extras && strcmp(mode, "quit") != 0)) {
    fprintf(stderr, "usage: classic_client HOST PROTO [all|basic|extras|quit]\n");
    return 2;
  }
  client = clnt_create(argv[1], CLASSIC_PROG, CLASSIC_VERS, argv[2]);
  if (client == NULL) {
    clnt_pcreateerror("classic_client");
    printf("= create: status %d\n", (int)rpc_createerr.cf_stat);
    return 1;
  }
  require("set timeout", clnt_control(client, CLSET_TIMEOUT, (char *)&timeout));
  /* read_back starts at zero, so a 5 can only have come from the handle. */
  require("get timeout", clnt_control(client, CLGET_TIMEOUT, (char *)&read_back) && read_back.tv_sec == 5);

  /* QUIT makes the server leave svc_run, so it is the only call of its run and nothing follows it. */
  if (strcmp(mode, "quit") == 0) {
    require("quit", report(client, "quit",
                           clnt_call(client, CLASSIC_QUIT, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL,
                                     timeout)) == RPC_SUCCESS);
    clnt_destroy(client);
    return failures ? 1 : 0;
  }

  printf("= sizeof add arguments %lu\n", (unsigned long)xdr_sizeof((xdrproc_t)xdr_pair, &pair));
  /* The text has 21 characters: 4 bytes of length plus 24 with padding make 28. The pair above is
     two units, 8 bytes. */
  printf("= sizeof echo arguments %lu\n", (unsigned long)xdr_sizeof((xdrproc_t)xdr_text, &text));
  if (basic) {
    require("null", report(client, "null",
                           clnt_call(client, NULLPROC, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL,
                                     timeout)) == RPC_SUCCESS);
    if (report(client, "add",
               clnt_call(client, CLASSIC_ADD, (xdrproc_t)xdr_pair, (caddr_t)&pair, (xdrproc_t)xdr_int, (caddr_t)&sum,
                         timeout)) == RPC_SUCCESS)
      printf("= add: %d\n", sum);
    else
      failures++;
  }
  /* The second branch is reached only when the echo was asked for and failed, so a run without
     extras counts nothing. */
  if (extras && report(client, "echo",
                       clnt_call(client, CLASSIC_ECHO, (xdrproc_t)xdr_text, (caddr_t)&text, (xdrproc_t)xdr_text,
                                 (caddr_t)&echoed, timeout)) == RPC_SUCCESS) {
    printf("= echo: '%s'\n", echoed);
    clnt_freeres(client, (xdrproc_t)xdr_text, (caddr_t)&echoed);
  } else if (extras) {
    failures++;
  }
  if (all) {
    whoami(client, "whoami none", timeout);
    /* Replacing cl_auth does not release the old credential, so it is destroyed first. */
    auth_destroy(client->cl_auth);
    /* The server should report these values back: uid 1234, gid 5678 and the groups 9 and 10,
       where the call before showed zeros and an empty name. */
    client->cl_auth = authunix_create("classic-host", 1234, 5678, 2, gids);
    whoami(client, "whoami unix", timeout);
    auth_destroy(client->cl_auth);
    /* The handle needs a live credential again, since the unknown procedure is still called
       through it. */
    client->cl_auth = authnone_create();
  }
  /* This call is meant to fail; its status is printed for comparison and not counted. */
  if (extras)
    report(client, "unknown procedure",
           clnt_call(client, CLASSIC_UNKNOWN, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, timeout));
  clnt_destroy(client);
  if (!basic) return failures ? 1 : 0;

  /* a version the server does not have */
  other = clnt_create(argv[1], CLASSIC_PROG, CLASSIC_VERS + 1, argv[2]);
  /* The missing version may show up in the call or already in clnt_create. Either way the status
     is printed, and neither counts as a failure. */
  if (other) {
    report(other, "other version",
           clnt_call(other, NULLPROC, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, timeout));
    clnt_destroy(other);
  } else {
    printf("= other version: create status %d\n", (int)rpc_createerr.cf_stat);
  }
  return failures ? 1 : 0;
}
