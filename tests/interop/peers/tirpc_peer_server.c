/* The test peer server, written against the platform's ONC RPC library.
 *
 *   tirpc_peer_server [--program N] [--deny-null REASON]
 *
 * With --deny-null, procedure 0 is denied with AUTH_ERROR and that reason, as
 * a server that wants a stronger credential would.
 *
 * Registers versions 1 and 2 of the peer program (peer_protocol.h) over UDP
 * and TCP with the local rpcbind and serves them with svc_run. SIGTERM or
 * SIGINT unregisters both versions and exits 0. */
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "peer_protocol.h"
#include "tirpc_peer_filters.h"

/* Keeps one RPC program running in two versions, with both versions on one UDP and one TCP
   transport and both sent to the same dispatch routine, which never looks at the version. main
   blocks the stop signals, hands them to a thread of its own, clears old mappings, registers, and
   then stays in svc_run. Calls run one after another on that thread, so the counters and the
   request pointer shared with the whoami filter need no lock. A normal end comes from the signal
   thread; if svc_run itself returns, that counts as a failure. */
static unsigned long program = PEER_PROGRAM;
/* Zero means procedure 0 is answered normally, so a reason of 0 given on the command line has no
   effect. */
static unsigned long deny_null;
/* Indexed by procedure number and shared by both versions and both transports. PEER_PROC_LAST is
   itself a valid index, hence the extra element. */
static unsigned int calls[PEER_PROC_LAST + 1];

/* The credential as the peer saw it; see WHOAMI in peer_protocol.h. */
static bool_t xdr_whoami(XDR *xdrs, struct svc_req *request) {
  /* The fields are copied into 32-bit locals because the filters write through pointers to int,
     while the library's own fields may have another width, such as the long aup_time. */
  int flavor = (int)request->rq_cred.oa_flavor;
  if (!xdr_int(xdrs, &flavor)) return FALSE;
  if (flavor != AUTH_UNIX) return TRUE;
  struct authunix_parms *cred = (struct authunix_parms *)request->rq_clntcred;
  u_int stamp = (u_int)cred->aup_time;
  u_int uid = (u_int)cred->aup_uid;
  u_int gid = (u_int)cred->aup_gid;
  u_int count = cred->aup_len;
  if (!xdr_u_int(xdrs, &stamp) || !xdr_string(xdrs, &cred->aup_machname, PEER_MACHINE_MAX) || !xdr_u_int(xdrs, &uid) ||
      !xdr_u_int(xdrs, &gid) || !xdr_u_int(xdrs, &count) || count > PEER_GIDS_MAX)
    return FALSE;
  /* The count has already been written, so client and server agree on how many words follow. A
     list above PEER_GIDS_MAX has failed by now, which makes the whole reply fail. */
  for (u_int i = 0; i < count; i++) {
    u_int g = (u_int)cred->aup_gids[i];
    if (!xdr_u_int(xdrs, &g)) return FALSE;
  }
  return TRUE;
}

/* Carries the request to xdr_whoami_result. It is set only around the svc_sendreply call that runs
   the filter, because the request does not outlive its dispatch. */
static struct svc_req *whoami_request;
static bool_t xdr_whoami_result(XDR *xdrs, void *unused) {
  (void)unused;
  return xdr_whoami(xdrs, whoami_request);
}

static void sleep_ms(unsigned int ms) {
  /* 2500 ms becomes 2 s and 500000000 ns; the remainder keeps the nanoseconds below one second, as
     nanosleep requires. */
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  /* An interrupted nanosleep stores the time left back in t, so the next turn sleeps only for the
     rest. */
  while (nanosleep(&t, &t) != 0) {
  }
}

static void dispatch(struct svc_req *request, SVCXPRT *xprt) {
  /* Counted before anything is decoded, so denied and undecodable calls count too, and a COUNT
     query about itself includes the call being answered. The bound keeps unknown procedures out of
     the array. */
  if (request->rq_proc <= PEER_PROC_LAST) calls[request->rq_proc]++;
  switch (request->rq_proc) {
  case PEER_PROC_NULL:
    if (deny_null) {
      svcerr_auth(xprt, (enum auth_stat)deny_null);
      return;
    }
    if (!svc_getargs(xprt, (xdrproc_t)xdr_nothing, NULL)) {
      svcerr_decode(xprt);
      return;
    }
    svc_sendreply(xprt, (xdrproc_t)xdr_nothing, NULL);
    return;
  case PEER_PROC_ECHO: {
    /* Must start as NULL so that decoding allocates the string; svc_freeargs releases it once the
       reply has been sent. */
    char *text = NULL;
    if (!svc_getargs(xprt, (xdrproc_t)xdr_text, (caddr_t)&text)) {
      svcerr_decode(xprt);
      return;
    }
    svc_sendreply(xprt, (xdrproc_t)xdr_text, (caddr_t)&text);
    svc_freeargs(xprt, (xdrproc_t)xdr_text, (caddr_t)&text);
    return;
  }
  case PEER_PROC_ADD: {
    struct add_args args;
    if (!svc_getargs(xprt, (xdrproc_t)xdr_add_args, (caddr_t)&args)) {
      svcerr_decode(xprt);
      return;
    }
    /* Adding as unsigned wraps where signed addition would be undefined: 2000000000 + 2000000000
       gives 4000000000, which comes back as -294967296. */
    int sum = (int)((unsigned)args.a + (unsigned)args.b);
    svc_sendreply(xprt, (xdrproc_t)xdr_int, (caddr_t)&sum);
    return;
  }
  case PEER_PROC_DELAY: {
    u_int ms;
    if (!svc_getargs(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&ms)) {
      svcerr_decode(xprt);
      return;
    }
    /* The sleep holds up the svc_run thread, so other calls wait as well, for at most
       PEER_DELAY_MAX_MS. The reply carries the requested value, not the shortened one. */
    sleep_ms(ms < PEER_DELAY_MAX_MS ? ms : PEER_DELAY_MAX_MS);
    svc_sendreply(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&ms);
    return;
  }
  case PEER_PROC_SYSERR:
    svcerr_systemerr(xprt);
    return;
  case PEER_PROC_WHOAMI:
    if (!svc_getargs(xprt, (xdrproc_t)xdr_nothing, NULL)) {
      svcerr_decode(xprt);
      return;
    }
    whoami_request = request;
    /* A filter that fails, for instance on too many gids, makes svc_sendreply return false; the
       system error then gives the caller a status to act on. */
    if (!svc_sendreply(xprt, (xdrproc_t)xdr_whoami_result, NULL)) svcerr_systemerr(xprt);
    whoami_request = NULL;
    return;
  case PEER_PROC_COUNT: {
    u_int procedure;
    if (!svc_getargs(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&procedure)) {
      svcerr_decode(xprt);
      return;
    }
    u_int n = procedure <= PEER_PROC_LAST ? calls[procedure] : 0;
    svc_sendreply(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&n);
    return;
  }
  case PEER_PROC_DENY: {
    u_int reason;
    if (!svc_getargs(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&reason)) {
      svcerr_decode(xprt);
      return;
    }
    svcerr_auth(xprt, (enum auth_stat)reason);
    return;
  }
  default:
    svcerr_noproc(xprt);
    return;
  }
}

/* Results are ignored, since a mapping that does not exist is no problem here. It names just the
   lowest and highest version, which covers the registration loop in main only while the two are
   adjacent. */
static void unregister(void) {
  pmap_unset(program, PEER_VERSION_LOW);
  pmap_unset(program, PEER_VERSION_HIGH);
}

/* Signals are taken on a thread of their own, so that the unregistration runs
 * as ordinary code rather than inside a handler. */
static void *signal_thread(void *set) {
  int sig = 0;
  sigwait((sigset_t *)set, &sig);
  unregister();
  /* Ends the whole process while the main thread is still inside svc_run, without running exit
     handlers. */
  _exit(0);
  return NULL;
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      program = strtoul(argv[++i], NULL, 0);
    } else if (strcmp(argv[i], "--deny-null") == 0 && i + 1 < argc) {
      deny_null = strtoul(argv[++i], NULL, 0);
    } else {
      fprintf(stderr, "usage: %s [--program N] [--deny-null REASON]\n", argv[0]);
      return 3;
    }
  }

  static sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  /* Must come before pthread_create: the new thread inherits the mask, and sigwait needs the
     signals blocked in every thread. One that arrives early stays pending until sigwait takes it. */
  pthread_sigmask(SIG_BLOCK, &set, NULL);
  pthread_t thread;
  if (pthread_create(&thread, NULL, signal_thread, &set) != 0) {
    fprintf(stderr, "tirpc_peer_server: cannot start the signal thread\n");
    return 1;
  }

  /* A mapping left by an earlier run that was killed would make svc_register fail, since rpcbind
     refuses to replace an existing one. */
  unregister();
  SVCXPRT *udp = svcudp_create(RPC_ANYSOCK);
  SVCXPRT *tcp = svctcp_create(RPC_ANYSOCK, 0, 0);
  if (udp == NULL || tcp == NULL) {
    fprintf(stderr, "tirpc_peer_server: cannot create the transports\n");
    return 1;
  }
  for (unsigned long v = PEER_VERSION_LOW; v <= PEER_VERSION_HIGH; v++) {
    if (!svc_register(udp, program, v, dispatch, IPPROTO_UDP) ||
        !svc_register(tcp, program, v, dispatch, IPPROTO_TCP)) {
      fprintf(stderr, "tirpc_peer_server: cannot register version %lu with rpcbind\n", v);
      unregister();
      return 1;
    }
  }
  svc_run();
  fprintf(stderr, "tirpc_peer_server: svc_run returned\n");
  unregister();
  return 1;
}
