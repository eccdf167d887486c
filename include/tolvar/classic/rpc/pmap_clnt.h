/* Tolvar classic names: the portmapper client and the broadcast. */
#ifndef TOLVAR_CLASSIC_RPC_PMAP_CLNT_H
#define TOLVAR_CLASSIC_RPC_PMAP_CLNT_H

#include "clnt.h"
#include "pmap_prot.h"

/* The broadcast's routine for each answer takes the results as a char
 * pointer in the classic form. */
typedef bool_t (*resultproc_t)(caddr_t results, struct sockaddr_in *address);
#define clnt_broadcast(prog, vers, proc, xargs, argsp, xresults, resultsp, eachresult)                                 \
  clnt_broadcast((prog), (vers), (proc), (xargs), (argsp), (xresults), (resultsp), (broadcast_each_fn)(eachresult))

/* pmap_rmtcall stores the port through a u_long pointer in the classic form. */
static inline enum clnt_stat tolvar_classic_pmap_rmtcall(struct sockaddr_in *address, u_long program, u_long version,
                                                         u_long procedure, xdrproc_t xargs, caddr_t argsp,
                                                         xdrproc_t xres, caddr_t resp, struct timeval timeout,
                                                         u_long *port) {
  uint32_t p = 0;
  enum clnt_stat status = pmap_rmtcall(address, (uint32_t)program, (uint32_t)version, (uint32_t)procedure, xargs, argsp,
                                       xres, resp, timeout, &p);
  *port = p;
  return status;
}
#define pmap_rmtcall tolvar_classic_pmap_rmtcall

#endif
