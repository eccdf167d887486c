/* A client of the peer program, written as an application writes one: the
 * public headers and the library only. The same source builds for Windows
 * (run under Wine) and for Linux.
 *
 *   e2e_client PROGRAM TARGET...
 *
 * TARGET is PROTO:HOST, PROTO udp or tcp and HOST as clnt_create takes it (a
 * name, a.b.c.d, or a.b.c.d.port). For each target it makes a version 2
 * handle and checks NULL, ECHO (a short and a long text), ADD (wrapping),
 * SYSERR, WHOAMI with AUTH_UNIX, an unknown procedure and, through a handle
 * made for version 3 at the same address, the version range 1 to 2. Prints
 * one line per check and exits 0 when every check of every target passed,
 * 1 when one failed, 2 on bad usage. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tolvar/rpc.h>

#include "interop/peer_protocol.h"

static int failures;

static void check(const char *target, const char *what, int ok, const char *detail) {
  printf("%s %s %s%s%s\n", ok ? "ok" : "FAIL", target, what, detail ? ": " : "", detail ? detail : "");
  fflush(stdout);
  if (!ok) failures++;
}

static int32_t xdr_text(xdr_stream *xdrs, char **text) { return xdr_string(xdrs, text, PEER_STRING_MAX); }

static int32_t xdr_add_args(xdr_stream *xdrs, int32_t *pair) {
  return xdr_int(xdrs, &pair[0]) && xdr_int(xdrs, &pair[1]);
}

/* The peer's WHOAMI answer for an AUTH_UNIX call. */
typedef struct whoami {
  int32_t flavor;
  uint32_t stamp;
  char *machine;
  int32_t uid;
  int32_t gid;
  uint32_t gids_len;
  int32_t *gids;
} whoami;

static int32_t xdr_whoami(xdr_stream *xdrs, whoami *who) {
  if (!xdr_int(xdrs, &who->flavor)) return 0;
  if (who->flavor != AUTH_UNIX) return 1;
  return xdr_u_int(xdrs, &who->stamp) && xdr_string(xdrs, &who->machine, PEER_MACHINE_MAX) &&
         xdr_int(xdrs, &who->uid) && xdr_int(xdrs, &who->gid) &&
         xdr_array(xdrs, (char **)&who->gids, &who->gids_len, PEER_GIDS_MAX, sizeof(int32_t), (xdr_proc)xdr_int);
}

static const struct timeval call_timeout = {5, 0};

static rpc_status call(rpc_client *client, uint32_t procedure, xdr_proc args_filter, void *args,
                       xdr_proc results_filter, void *results) {
  return clnt_call(client, procedure, args_filter, args, results_filter, results, call_timeout);
}

static void check_echo(rpc_client *client, const char *target, const char *what, const char *text) {
  char *sent = (char *)text;
  char *answer = NULL;
  rpc_status status = call(client, PEER_PROC_ECHO, (xdr_proc)xdr_text, &sent, (xdr_proc)xdr_text, &answer);
  int ok = status == RPC_STAT_SUCCESS && answer && strcmp(answer, text) == 0;
  check(target, what, ok,
        ok                           ? NULL
        : status != RPC_STAT_SUCCESS ? clnt_sperrno(status)
        : answer                     ? "the text came back changed"
                                     : "no text");
  if (status == RPC_STAT_SUCCESS) clnt_freeres(client, (xdr_proc)xdr_text, &answer);
}

static void check_add(rpc_client *client, const char *target, const char *what, int32_t a, int32_t b,
                      int32_t expected) {
  int32_t pair[2] = {a, b};
  int32_t sum = 0;
  rpc_status status = call(client, PEER_PROC_ADD, (xdr_proc)xdr_add_args, pair, (xdr_proc)xdr_int, &sum);
  char detail[64];
  snprintf(detail, sizeof detail, "%s, sum %ld", clnt_sperrno(status), (long)sum);
  check(target, what, status == RPC_STAT_SUCCESS && sum == expected, detail);
}

static void check_status(rpc_client *client, const char *target, const char *what, uint32_t procedure,
                         rpc_status expected) {
  rpc_status status = call(client, procedure, (xdr_proc)xdr_void, NULL, (xdr_proc)xdr_void, NULL);
  check(target, what, status == expected, clnt_sperrno(status));
}

static void check_whoami(rpc_client *client, const char *target) {
  char name[256] = "";
  whoami who;
  auth_handle *unix_auth = authunix_create_default();
  auth_handle *previous = client->auth;
  rpc_status status;
  memset(&who, 0, sizeof who);
  if (!unix_auth) {
    check(target, "whoami", 0, "authunix_create_default failed");
    return;
  }
  qk_gethostname(name, sizeof name);
  client->auth = unix_auth;
  status = call(client, PEER_PROC_WHOAMI, (xdr_proc)xdr_void, NULL, (xdr_proc)xdr_whoami, &who);
  client->auth = previous;
  check(target, "whoami",
        status == RPC_STAT_SUCCESS && who.flavor == AUTH_UNIX && who.machine && strcmp(who.machine, name) == 0,
        status == RPC_STAT_SUCCESS ? (who.machine ? who.machine : "no machine name") : clnt_sperrno(status));
  if (status == RPC_STAT_SUCCESS) clnt_freeres(client, (xdr_proc)xdr_whoami, &who);
  unix_auth->ops->destroy(unix_auth);
}

/* A version 3 handle at the server's own address and port gets the
 * version range the server offers. */
static void check_version_range(rpc_client *client, const char *target, uint32_t program, int tcp) {
  struct sockaddr_in address;
  SOCKET sock = INVALID_SOCKET;
  rpc_client *v3;
  rpc_error error;
  rpc_status status;
  char detail[96];
  if (!clnt_control(client, CLNT_GET_SERVER_ADDR, &address)) {
    check(target, "version range", 0, "no server address");
    return;
  }
  v3 = tcp ? clnttcp_create(&address, program, PEER_VERSION_HIGH + 1, &sock, 0, 0)
           : clntudp_create(&address, program, PEER_VERSION_HIGH + 1, call_timeout, &sock);
  if (!v3) {
    check(target, "version range", 0, clnt_spcreateerror("version 3"));
    return;
  }
  status = call(v3, PEER_PROC_NULL, (xdr_proc)xdr_void, NULL, (xdr_proc)xdr_void, NULL);
  clnt_geterr(v3, &error);
  snprintf(detail, sizeof detail, "%s, %lu to %lu", clnt_sperrno(status), (unsigned long)error.low_version,
           (unsigned long)error.high_version);
  check(target, "version range",
        status == RPC_STAT_PROG_VERS_MISMATCH && error.low_version == PEER_VERSION_LOW &&
            error.high_version == PEER_VERSION_HIGH,
        detail);
  clnt_destroy(v3);
}

static void run_target(uint32_t program, const char *target) {
  char host[256];
  const char *colon = strchr(target, ':');
  int tcp;
  rpc_client *client;
  char long_text[4001];
  size_t i;
  if (!colon || (size_t)(colon - target) != 3 || strlen(colon + 1) >= sizeof host) {
    check(target, "target", 0, "expected udp:HOST or tcp:HOST");
    return;
  }
  tcp = strncmp(target, "tcp", 3) == 0;
  strcpy(host, colon + 1);
  client = clnt_create(host, program, PEER_VERSION_HIGH, tcp ? "tcp" : "udp");
  if (!client) {
    check(target, "create", 0, clnt_spcreateerror(host));
    return;
  }
  check(target, "create", 1, NULL);
  if (!tcp) {
    /* retransmit soon, so that a lost datagram costs a second, not five */
    struct timeval retry = {1, 0};
    clnt_control(client, CLNT_SET_RETRY_TIMEOUT, &retry);
  }

  check_status(client, target, "null", PEER_PROC_NULL, RPC_STAT_SUCCESS);
  check_echo(client, target, "echo", "hello across the platforms");
  for (i = 0; i + 1 < sizeof long_text; i++) long_text[i] = (char)('a' + i % 26);
  long_text[sizeof long_text - 1] = '\0';
  check_echo(client, target, "echo of 4000 bytes", long_text);
  check_add(client, target, "add", 40, 2, 42);
  check_add(client, target, "add wraps", 2147483647, 1, (int32_t)0x80000000u);
  check_status(client, target, "system error", PEER_PROC_SYSERR, RPC_STAT_SYSTEM_ERROR);
  check_status(client, target, "unknown procedure", 99, RPC_STAT_PROC_UNAVAIL);
  check_whoami(client, target);
  check_version_range(client, target, program, tcp);
  clnt_destroy(client);
}

int main(int argc, char **argv) {
  uint32_t program;
  int i;
  if (argc < 3) {
    fprintf(stderr, "usage: e2e_client PROGRAM udp|tcp:HOST...\n");
    return 2;
  }
  program = (uint32_t)strtoul(argv[1], NULL, 0);
  if (!RPCInit(NULL)) {
    fprintf(stderr, "e2e_client: RPCInit failed\n");
    return 1;
  }
  for (i = 2; i < argc; i++) run_target(program, argv[i]);
  RPCExit();
  printf("%s: %d failed\n", failures ? "FAIL" : "ok", failures);
  return failures ? 1 : 0;
}
