/* Tolvar classic names: client handles, call status and errors. */
#ifndef TOLVAR_CLASSIC_RPC_CLNT_H
#define TOLVAR_CLASSIC_RPC_CLNT_H

#include "auth.h"

typedef rpc_client CLIENT;

/* enum clnt_stat is Tolvar's rpc_status; the numbers below 18 are the
 * classic ones. RPC_INTR is Tolvar's "interrupted" (24, where the classic
 * libraries have 18). */
#define clnt_stat rpc_status
#define RPC_SUCCESS RPC_STAT_SUCCESS
#define RPC_CANTENCODEARGS RPC_STAT_CANT_ENCODE_ARGS
#define RPC_CANTDECODERES RPC_STAT_CANT_DECODE_RES
#define RPC_CANTSEND RPC_STAT_CANT_SEND
#define RPC_CANTRECV RPC_STAT_CANT_RECV
#define RPC_TIMEDOUT RPC_STAT_TIMED_OUT
#define RPC_VERSMISMATCH RPC_STAT_VERS_MISMATCH
#define RPC_AUTHERROR RPC_STAT_AUTH_ERROR
#define RPC_PROGUNAVAIL RPC_STAT_PROG_UNAVAIL
#define RPC_PROGVERSMISMATCH RPC_STAT_PROG_VERS_MISMATCH
#define RPC_PROCUNAVAIL RPC_STAT_PROC_UNAVAIL
#define RPC_CANTDECODEARGS RPC_STAT_CANT_DECODE_ARGS
#define RPC_SYSTEMERROR RPC_STAT_SYSTEM_ERROR
#define RPC_UNKNOWNHOST RPC_STAT_UNKNOWN_HOST
#define RPC_PMAPFAILURE RPC_STAT_PMAP_FAILURE
#define RPC_PROGNOTREGISTERED RPC_STAT_PROG_NOT_REGISTERED
#define RPC_FAILED RPC_STAT_FAILED
#define RPC_UNKNOWNPROTO RPC_STAT_UNKNOWN_PROTO
#define RPC_INTR RPC_STAT_INTERRUPTED

/* struct rpc_err is Tolvar's rpc_error. Its version range and raw words
 * are members of unnamed structures (low_version and high_version, s1 and
 * s2), so re_vers and re_lb have no mapping. */
#define rpc_err rpc_error
#define re_status status
#define re_errno error_number
#define re_why why

/* The creation error is a record of the library's, reached through a
 * function, as rpc_createerr is on threaded classic libraries. */
#define rpc_createerr (*get_rpc_createerr())
#define cf_stat status
#define cf_error error

#define clnt_ops rpc_client_ops
#define cl_auth auth
#define cl_ops ops
#define cl_private transport
#define cl_call call
#define cl_abort abort
#define cl_geterr geterr
#define cl_freeres freeres
#define cl_destroy destroy
#define cl_control control

#define CLNT_CALL(rh, proc, xargs, argsp, xres, resp, secs)                                                            \
  clnt_call((rh), (proc), (xargs), (argsp), (xres), (resp), (secs))
#define CLNT_ABORT(rh) ((*(rh)->ops->abort)(rh))
#define CLNT_GETERR(rh, errp) clnt_geterr((rh), (errp))
#define CLNT_FREERES(rh, xres, resp) clnt_freeres((rh), (xres), (resp))
#define CLNT_CONTROL(cl, rq, in) clnt_control((cl), (rq), (in))
#define CLNT_DESTROY(rh) clnt_destroy(rh)
#define clnt_abort CLNT_ABORT

/* clnt_control requests with a Tolvar counterpart; the others (CLSET_FD_CLOSE,
 * CLSET_XID, ...) are not there. */
#define CLSET_TIMEOUT CLNT_SET_TIMEOUT
#define CLGET_TIMEOUT CLNT_GET_TIMEOUT
#define CLGET_SERVER_ADDR CLNT_GET_SERVER_ADDR
#define CLSET_RETRY_TIMEOUT CLNT_SET_RETRY_TIMEOUT
#define CLGET_RETRY_TIMEOUT CLNT_GET_RETRY_TIMEOUT
#define CLGET_FD CLNT_GET_SOCKET

#define RPCSMALLMSGSIZE 400
#define NULLPROC ((u_long)0)

/* Classic programs keep sockets in ints; Tolvar's are SOCKETs of the same
 * width. -1 (RPC_ANYSOCK) asks for a new socket, as it does there. */
static inline CLIENT *tolvar_classic_clntudp_bufcreate(struct sockaddr_in *address, u_long program, u_long version,
                                                       struct timeval wait, int *sock, u_int send_size,
                                                       u_int recv_size) {
  SOCKET s = (SOCKET)*sock;
  CLIENT *client = clntudp_bufcreate(address, (uint32_t)program, (uint32_t)version, wait, &s, send_size, recv_size);
  *sock = (int)s;
  return client;
}
static inline CLIENT *tolvar_classic_clntudp_create(struct sockaddr_in *address, u_long program, u_long version,
                                                    struct timeval wait, int *sock) {
  return tolvar_classic_clntudp_bufcreate(address, program, version, wait, sock, UDPMSGSIZE, UDPMSGSIZE);
}
static inline CLIENT *tolvar_classic_clnttcp_create(struct sockaddr_in *address, u_long program, u_long version,
                                                    int *sock, u_int send_size, u_int recv_size) {
  SOCKET s = (SOCKET)*sock;
  CLIENT *client = clnttcp_create(address, (uint32_t)program, (uint32_t)version, &s, send_size, recv_size);
  *sock = (int)s;
  return client;
}
#define clntudp_bufcreate tolvar_classic_clntudp_bufcreate
#define clntudp_create tolvar_classic_clntudp_create
#define clnttcp_create tolvar_classic_clnttcp_create

/* The error texts in the classic forms ("call: RPC: Timed out"), printed on
 * the standard error; Tolvar's own routines of these names report in its
 * own form (and, given a window, in a message box). */
#define clnt_sperrno clnt_classic_sperrno
#define clnt_sperror clnt_classic_sperror
#define clnt_spcreateerror clnt_classic_spcreateerror
#define clnt_perrno clnt_classic_perrno
#define clnt_perror clnt_classic_perror
#define clnt_pcreateerror clnt_classic_pcreateerror

/* clnt_create's UDP handles use each call's own time-out (resending every 5
 * seconds), as the classic libraries' do; Tolvar's own clnt_create gives
 * them 25 seconds in all whatever the call asks. CLSET_TIMEOUT still sets
 * a total for every call. */
static inline CLIENT *tolvar_classic_clnt_create(const char *host, u_long program, u_long version,
                                                 const char *protocol) {
  CLIENT *client = clnt_create(host, (uint32_t)program, (uint32_t)version, protocol);
  struct timeval retry;
  if (client && clnt_control(client, CLNT_GET_RETRY_TIMEOUT, &retry)) {
    struct timeval each_call = {-1, -1}; /* a UDP handle's "the call's own" */
    clnt_control(client, CLNT_SET_TIMEOUT, &each_call);
  }
  return client;
}
#define clnt_create tolvar_classic_clnt_create

#endif
