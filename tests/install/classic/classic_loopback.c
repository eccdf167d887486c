/* A classic program with no portmapper: it serves a small program over UDP
 * and TCP on loopback ports of its own (registered with protocol 0), forks,
 * and the parent calls the child through clntudp_create and clnttcp_create
 * with those ports, after an XDR round trip in memory. It never calls
 * RPCInit. Prints "= " lines; exits 0 when every check held. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rpc/rpc.h>

/* Both transports are created and registered with one dispatch routine before the fork, so the
   child serves on inherited sockets while the parent reads the chosen ports from its own copies.
   The parent runs the same three checks over UDP and then TCP, and asks the server to quit over
   the last connection. Results go through check, whose failure count decides the parent's exit
   status. */
#define LOOPBACK_PROG 0x20061235
#define LOOPBACK_VERS 1
#define LOOPBACK_ADD 1  /* struct pair -> int */
#define LOOPBACK_ECHO 2 /* string -> string */
#define LOOPBACK_QUIT 3 /* void -> void; the server then leaves svc_run */

static int failures;

struct pair {
  int a;
  int b;
};

static bool_t xdr_pair(XDR *xdrs, struct pair *p) { return xdr_int(xdrs, &p->a) && xdr_int(xdrs, &p->b); }
/* The limit of 64 holds in both directions. When decoding, *text must start as NULL for xdr_string
   to allocate the string; any other value is taken as a buffer to write into. */
static bool_t xdr_text(XDR *xdrs, char **text) { return xdr_string(xdrs, text, 64); }

static void check(const char *what, int ok) {
  printf("= %s %s\n", what, ok ? "ok" : "FAIL");
  if (!ok) failures++;
}

static void dispatch(struct svc_req *rqstp, SVCXPRT *transp) {
  struct pair pair;
  char *text = NULL;
  int sum;

  switch (rqstp->rq_proc) {
  case LOOPBACK_ADD:
    if (!svc_getargs(transp, (xdrproc_t)xdr_pair, (caddr_t)&pair)) {
      svcerr_decode(transp);
      return;
    }
    sum = pair.a + pair.b;
    svc_sendreply(transp, (xdrproc_t)xdr_int, (caddr_t)&sum);
    return;
  case LOOPBACK_ECHO:
    if (!svc_getargs(transp, (xdrproc_t)xdr_text, (caddr_t)&text)) {
      svcerr_decode(transp);
      return;
    }
    svc_sendreply(transp, (xdrproc_t)xdr_text, (caddr_t)&text);
    /* Freed only after the reply, which is encoded from this same string. */
    svc_freeargs(transp, (xdrproc_t)xdr_text, (caddr_t)&text);
    return;
  case LOOPBACK_QUIT:
    svc_sendreply(transp, (xdrproc_t)xdr_void, NULL);
    /* The reply goes out first, since the client is waiting for it. svc_exit then lets svc_run
       return, and the child leaves main with status 0. */
    svc_exit();
    return;
  default:
    svcerr_noproc(transp);
  }
}

static void xdr_round_trip(void) {
  char buffer[64];
  XDR xdrs;
  struct pair out = {-7, 123456}, in = {0, 0};

  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  /* Two ints of 4 bytes each make 8, both as the stream position after encoding and as the size
     computed without a buffer. */
  check("encode", xdr_pair(&xdrs, &out) && xdr_getpos(&xdrs) == 8 && xdr_sizeof((xdrproc_t)xdr_pair, &out) == 8);
  XDR_DESTROY(&xdrs);
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_DECODE);
  check("decode", xdr_pair(&xdrs, &in) && in.a == -7 && in.b == 123456);
  XDR_DESTROY(&xdrs);
}

static void call(CLIENT *client, const char *proto) {
  struct timeval timeout = {5, 0};
  struct pair pair = {40, 2};
  int sum = 0;
  char *text = "over loopback", *echoed = NULL;
  /* The longest label, "udp unknown procedure", takes 21 characters and the terminator. */
  char what[32];

  if (client == NULL) {
    clnt_pcreateerror((char *)proto);
    failures++;
    return;
  }
  snprintf(what, sizeof what, "%s add", proto);
  check(what, clnt_call(client, LOOPBACK_ADD, (xdrproc_t)xdr_pair, (caddr_t)&pair, (xdrproc_t)xdr_int, (caddr_t)&sum,
                        timeout) == RPC_SUCCESS &&
                  sum == 42);
  snprintf(what, sizeof what, "%s echo", proto);
  check(what, clnt_call(client, LOOPBACK_ECHO, (xdrproc_t)xdr_text, (caddr_t)&text, (xdrproc_t)xdr_text,
                        (caddr_t)&echoed, timeout) == RPC_SUCCESS &&
                  echoed != NULL && strcmp(echoed, text) == 0);
  /* Releases the string that decoding the echo reply allocated. */
  clnt_freeres(client, (xdrproc_t)xdr_text, (caddr_t)&echoed);
  snprintf(what, sizeof what, "%s unknown procedure", proto);
  /* Procedure 9 has no case in dispatch, so it reaches the default branch and comes back as
     RPC_PROCUNAVAIL. */
  check(what, clnt_call(client, 9, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, timeout) == RPC_PROCUNAVAIL);
}

int main(void) {
  SVCXPRT *udp, *tcp;
  struct sockaddr_in address;
  /* wait is the UDP retransmission interval, so a lost datagram can be resent several times within
     the 5 second total that call allows. */
  struct timeval wait = {1, 0}, timeout = {5, 0};
  int sock, status = 0;
  CLIENT *client;
  pid_t server;

  xdr_round_trip();
  udp = svcudp_create(RPC_ANYSOCK);
  tcp = svctcp_create(RPC_ANYSOCK, 0, 0);
  if (udp == NULL || tcp == NULL || !svc_register(udp, LOOPBACK_PROG, LOOPBACK_VERS, dispatch, 0) ||
      !svc_register(tcp, LOOPBACK_PROG, LOOPBACK_VERS, dispatch, 0)) {
    fprintf(stderr, "classic_loopback: cannot serve\n");
    return 1;
  }
  /* Output still buffered at the fork would be copied into the child and printed twice. */
  fflush(stdout);
  server = fork();
  if (server < 0) return 1;
  if (server == 0) {
    alarm(20); /* bounded, should the parent never ask it to quit */
    svc_run();
    return 0;
  }

  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(udp->xp_port);
  sock = RPC_ANYSOCK;
  client = clntudp_create(&address, LOOPBACK_PROG, LOOPBACK_VERS, wait, &sock);
  call(client, "udp");
  if (client) clnt_destroy(client);

  address.sin_port = htons(tcp->xp_port);
  /* clntudp_create stored its own socket here; without the reset, clnttcp_create would take that
     old descriptor as an open connection. */
  sock = RPC_ANYSOCK;
  client = clnttcp_create(&address, LOOPBACK_PROG, LOOPBACK_VERS, &sock, 0, 0);
  call(client, "tcp");
  if (client) {
    check("quit", clnt_call(client, LOOPBACK_QUIT, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, timeout) ==
                      RPC_SUCCESS);
    clnt_destroy(client);
  }
  /* Without a TCP client no quit request can be sent, so the signal keeps waitpid from blocking
     until the child's alarm. */
  if (!client) kill(server, SIGTERM);
  /* Passes only if svc_run returned: death by SIGALRM or SIGTERM makes WIFEXITED false. */
  check("server left svc_run", waitpid(server, &status, 0) == server && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return failures ? 1 : 0;
}
