/* Tolvar classic names: server transports, calls and their replies. */
#ifndef TOLVAR_CLASSIC_RPC_SVC_H
#define TOLVAR_CLASSIC_RPC_SVC_H

#include "auth.h"

typedef xprt_handle SVCXPRT;

#define RPC_ANYSOCK (-1)

/* enum xprt_stat is Tolvar's xprt_state, with the same numbers */
#define xprt_stat xprt_state
#define XPRT_DIED XPRT_DEAD
#define XPRT_MOREREQS XPRT_MORE_REQUESTS

/* struct svc_req is Tolvar's svc_request; rq_clntcred points at an
 * authunix_parms for AUTH_UNIX callers. */
#define svc_req svc_request
#define rq_prog req_program
#define rq_vers req_version
#define rq_proc req_procedure
#define rq_cred req_cred
#define rq_clntcred req_decoded_cred
#define rq_xprt req_xprt

#define xp_sock xp_socket
#define xp_port xp_local_port
#define xp_ops xp_optab
#define xp_addrlen xp_peer_len
#define xp_raddr xp_peer_addr
#define xp_verf xp_reply_verf
#define xp_p1 xp_private
#define xp_p2 xp_private2

#define svc_getcaller(xprt) (&(xprt)->xp_peer_addr)

#define SVC_RECV(xprt, msg) ((*(xprt)->xp_optab->xp_recv)((xprt), (msg)))
#define SVC_STAT(xprt) svc_stat(xprt)
#define SVC_GETARGS(xprt, xargs, argsp) svc_getargs((xprt), (xargs), (argsp))
#define SVC_REPLY(xprt, msg) ((*(xprt)->xp_optab->xp_reply)((xprt), (msg)))
#define SVC_FREEARGS(xprt, xargs, argsp) svc_freeargs((xprt), (xargs), (argsp))
#define SVC_DESTROY(xprt) svc_destroy(xprt)
#define svc_recv SVC_RECV
#define svc_reply SVC_REPLY

#endif
