/* A classic server: a dispatch routine that switches on rq_proc, reads the
 * caller's credential and address, and leaves svc_run with svc_exit when
 * told to quit. UDP and TCP, registered with the portmapper.
 *   classic_server        prints "= svc_run returned" and exits 0 after QUIT */
#include <stdio.h>
#include <string.h>

#include "classic_protocol.h"

static void dispatch(struct svc_req *rqstp, SVCXPRT *transp) {
  struct pair pair;
  char *text = NULL;
  int sum;
  struct caller caller;
  struct sockaddr_in *address;

  switch (rqstp->rq_proc) {
  case NULLPROC:
    svc_sendreply(transp, (xdrproc_t)xdr_void, NULL);
    return;
  case CLASSIC_ADD:
    if (!svc_getargs(transp, (xdrproc_t)xdr_pair, (caddr_t)&pair)) {
      svcerr_decode(transp);
      return;
    }
    sum = pair.a + pair.b;
    svc_sendreply(transp, (xdrproc_t)xdr_int, (caddr_t)&sum);
    return;
  case CLASSIC_ECHO:
    if (!svc_getargs(transp, (xdrproc_t)xdr_text, (caddr_t)&text)) {
      svcerr_decode(transp);
      return;
    }
    svc_sendreply(transp, (xdrproc_t)xdr_text, (caddr_t)&text);
    svc_freeargs(transp, (xdrproc_t)xdr_text, (caddr_t)&text);
    return;
  case CLASSIC_WHOAMI:
    memset(&caller, 0, sizeof caller);
    caller.machine = "";
    caller.flavor = rqstp->rq_cred.oa_flavor;
    if (rqstp->rq_cred.oa_flavor == AUTH_UNIX) {
      struct authunix_parms *unix_cred = (struct authunix_parms *)rqstp->rq_clntcred;
      caller.uid = (int)unix_cred->aup_uid;
      caller.gid = (int)unix_cred->aup_gid;
      caller.machine = unix_cred->aup_machname;
      caller.gids_len = unix_cred->aup_len;
      caller.gids = (int *)unix_cred->aup_gids;
    }
    /* libtirpc answers a sockaddr_in6 pointer; the family and port lie where
     * a sockaddr_in has them */
    address = (struct sockaddr_in *)(void *)svc_getcaller(transp);
    caller.address_known = address->sin_family == AF_INET && address->sin_port != 0;
    svc_sendreply(transp, (xdrproc_t)xdr_caller, (caddr_t)&caller);
    return;
  case CLASSIC_QUIT:
    svc_sendreply(transp, (xdrproc_t)xdr_void, NULL);
    svc_exit();
    return;
  default:
    svcerr_noproc(transp);
    return;
  }
}

int main(void) {
  SVCXPRT *transp;

  pmap_unset(CLASSIC_PROG, CLASSIC_VERS);
  transp = svcudp_create(RPC_ANYSOCK);
  if (transp == NULL || !svc_register(transp, CLASSIC_PROG, CLASSIC_VERS, dispatch, IPPROTO_UDP)) {
    fprintf(stderr, "classic_server: cannot serve over UDP\n");
    return 1;
  }
  transp = svctcp_create(RPC_ANYSOCK, 0, 0);
  if (transp == NULL || !svc_register(transp, CLASSIC_PROG, CLASSIC_VERS, dispatch, IPPROTO_TCP)) {
    fprintf(stderr, "classic_server: cannot serve over TCP\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  svc_run();
  pmap_unset(CLASSIC_PROG, CLASSIC_VERS);
  printf("= svc_run returned\n");
  return 0;
}
