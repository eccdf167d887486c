/* A server of the peer program, written as an application writes one: the
 * public headers and the library only, served by svc_run. The same source
 * builds for Windows (run under Wine) and for Linux.
 *
 *   e2e_server PROGRAM
 *
 * Registers versions 1 and 2 of PROGRAM over UDP and TCP with the local
 * portmapper and serves NULL, ECHO, ADD, SYSERR and WHOAMI as the peer
 * program defines them, plus QUIT (E2E_PROC_QUIT), which answers, takes the
 * registrations back and ends the program with status 0. Prints
 * "ready udp=PORT tcp=PORT" once it serves; exits 1 when it cannot start. */
#include <stdio.h>
#include <stdlib.h>

#include <tolvar/rpc.h>

#include "interop/peer_protocol.h"

#define E2E_PROC_QUIT 100u

static uint32_t program;

static int32_t xdr_text(xdr_stream *xdrs, char **text) { return xdr_string(xdrs, text, PEER_STRING_MAX); }

static int32_t xdr_add_args(xdr_stream *xdrs, int32_t *pair) {
  return xdr_int(xdrs, &pair[0]) && xdr_int(xdrs, &pair[1]);
}

/* WHOAMI's answer from the credential the call carried. */
static int32_t xdr_whoami(xdr_stream *xdrs, svc_request *request) {
  int32_t flavor = (int32_t)request->req_cred.flavor;
  authsys_parms *who = (authsys_parms *)request->req_decoded_cred;
  if (!xdr_int(xdrs, &flavor)) return 0;
  if (flavor != AUTH_UNIX) return 1;
  return xdr_u_int(xdrs, &who->stamp) && xdr_string(xdrs, &who->machinename, PEER_MACHINE_MAX) &&
         xdr_int(xdrs, &who->uid) && xdr_int(xdrs, &who->gid) &&
         xdr_array(xdrs, (char **)&who->gids, &who->gids_len, PEER_GIDS_MAX, sizeof(int32_t), (xdr_proc)xdr_int);
}

static void unregister_all(void) {
  uint32_t version;
  for (version = PEER_VERSION_LOW; version <= PEER_VERSION_HIGH; version++) svc_unregister(program, version);
}

static void dispatch(svc_request *request, xprt_handle *xprt) {
  switch (request->req_procedure) {
  case PEER_PROC_NULL:
    svc_sendreply(xprt, (xdr_proc)xdr_void, NULL);
    break;
  case PEER_PROC_ECHO: {
    char *text = NULL;
    if (svc_getargs(xprt, (xdr_proc)xdr_text, &text))
      svc_sendreply(xprt, (xdr_proc)xdr_text, &text);
    else
      svcerr_decode(xprt);
    svc_freeargs(xprt, (xdr_proc)xdr_text, &text);
    break;
  }
  case PEER_PROC_ADD: {
    int32_t pair[2];
    int32_t sum;
    if (!svc_getargs(xprt, (xdr_proc)xdr_add_args, pair)) {
      svcerr_decode(xprt);
      break;
    }
    sum = (int32_t)((uint32_t)pair[0] + (uint32_t)pair[1]);
    svc_sendreply(xprt, (xdr_proc)xdr_int, &sum);
    break;
  }
  case PEER_PROC_SYSERR:
    svcerr_systemerr(xprt);
    break;
  case PEER_PROC_WHOAMI:
    svc_sendreply(xprt, (xdr_proc)xdr_whoami, request);
    break;
  case E2E_PROC_QUIT:
    svc_sendreply(xprt, (xdr_proc)xdr_void, NULL);
    unregister_all();
    printf("stopped\n");
    fflush(stdout);
    exit(0);
  default:
    svcerr_noproc(xprt);
  }
}

int main(int argc, char **argv) {
  xprt_handle *udp;
  xprt_handle *tcp;
  uint32_t version;
  if (argc != 2) {
    fprintf(stderr, "usage: e2e_server PROGRAM\n");
    return 2;
  }
  program = (uint32_t)strtoul(argv[1], NULL, 0);
  if (!RPCInit(NULL)) {
    fprintf(stderr, "e2e_server: RPCInit failed\n");
    return 1;
  }
  udp = svcudp_create(INVALID_SOCKET);
  tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp) {
    fprintf(stderr, "e2e_server: cannot make the transports\n");
    return 1;
  }
  for (version = PEER_VERSION_LOW; version <= PEER_VERSION_HIGH; version++) {
    if (!svc_register(udp, program, version, dispatch, IPPROTO_UDP) ||
        !svc_register(tcp, program, version, dispatch, IPPROTO_TCP)) {
      fprintf(stderr, "e2e_server: cannot register version %lu with the portmapper\n", (unsigned long)version);
      unregister_all();
      return 1;
    }
  }
  printf("ready udp=%u tcp=%u\n", (unsigned)udp->xp_local_port, (unsigned)tcp->xp_local_port);
  fflush(stdout);
  svc_run();
  fprintf(stderr, "e2e_server: svc_run returned\n");
  unregister_all();
  return 1;
}
