/* Tolvar: the portmapper client (program 100000, version 2, port 111).
 *
 * Every call but the indirect one (pmap_rmtcall, over UDP) goes over a
 * short-lived TCP handle to port 111 of the host asked. Registration and
 * unregistration always talk to this machine's portmapper over the loopback
 * address.
 */
#ifndef TOLVAR_PMAP_H
#define TOLVAR_PMAP_H

#include "platform.h"
#include "control.h"
#include "xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PMAPPORT 111
#define PMAPPROG 100000u
#define PMAPVERS 2u

#define PMAPPROC_NULL 0u
#define PMAPPROC_SET 1u
#define PMAPPROC_UNSET 2u
#define PMAPPROC_GETPORT 3u
#define PMAPPROC_DUMP 4u
#define PMAPPROC_CALLIT 5u

/* One registration; port in host byte order, prot 6 (TCP) or 17 (UDP). */
typedef struct mapping {
  uint32_t prog;
  uint32_t vers;
  uint32_t prot;
  uint32_t port;
} mapping;
typedef mapping pmap;

/* A list of registrations as PMAPPROC_DUMP returns it; each node is
 * allocated by decoding and released with xdr_free over xdr_pmaplist. */
typedef struct pmaplist {
  mapping map;
  struct pmaplist *next;
} pmaplist;

/* XDR filter of a mapping: its four words in order. */
TOLVAR_API int32_t xdr_pmap(xdr_stream *xdrs, mapping *map);

/* The longest list xdr_pmaplist decodes, far above what any portmapper
 * holds: a longer one fails, so that a peer cannot make a listing take
 * memory without bound. */
#define PMAP_LIST_MAX 65536

/* XDR filter of a list: a 1 before each node, a 0 at the end. A decode that
 * fails (a cut list, or one longer than PMAP_LIST_MAX) releases the nodes it
 * allocated and leaves the list where it was, null for an empty head. */
TOLVAR_API int32_t xdr_pmaplist(xdr_stream *xdrs, pmaplist **list);

/* Registers program, version and protocol at port with this machine's
 * portmapper; 1 when it agreed. 0 otherwise: silently when no portmapper
 * answers the connection (get_rpc_createerr says why) or when it refuses
 * the mapping; reported only when the call fails after connecting. */
TOLVAR_API int32_t pmap_set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port);

/* Removes every registration of program and version from this machine's
 * portmapper; 1 when it agreed. */
TOLVAR_API int32_t pmap_unset(uint32_t program, uint32_t version);

/* Asks the portmapper of *address for the port of program, version and
 * protocol. Answers the port (host byte order), or 0 with rpc_createerr
 * telling why. The port of *address is 0 again afterwards. */
TOLVAR_API uint16_t pmap_getport(struct sockaddr_in *address, uint32_t program, uint32_t version, uint32_t protocol);

/* Lists the registrations of the portmapper of *address; null when there
 * are none or the call failed (a list cut short or longer than PMAP_LIST_MAX
 * is a failed call, reported). The list is the caller's. */
TOLVAR_API pmaplist *pmap_getmaps(struct sockaddr_in *address);

/* Stores a value for the portmapper's window; 0 before RPCInit. */
TOLVAR_API int32_t pmap_start(uint32_t value);

/* The indirect call: the portmapper calls a program of its host on the
 * caller's behalf and answers that program's port with its results. */

/* The arguments of PMAPPROC_CALLIT. arg_len is filled in by the encoder. */
typedef struct call_args {
  uint32_t prog;
  uint32_t vers;
  uint32_t proc;
  uint32_t arg_len;
  void *args;
  xdr_proc xdr_args;
} call_args;

/* The results of PMAPPROC_CALLIT: the port goes through port_ptr (decoding
 * with a null port_ptr allocates the word), the results into res. */
typedef struct call_result {
  uint32_t *port_ptr;
  uint32_t res_len;
  void *res;
  xdr_proc xdr_res;
} call_result;

/* XDR filter of the indirect call's arguments: prog, vers and proc, then
 * the arguments as counted opaque bytes whose count the encoder measures.
 * 1 or 0. */
TOLVAR_API int32_t xdr_rmtcall_args(xdr_stream *xdrs, call_args *args);

/* XDR filter of the indirect call's results: the port, the length of the
 * results (recorded in res_len), then the results through xdr_res. 1 or 0. */
TOLVAR_API int32_t xdr_rmtcallres(xdr_stream *xdrs, call_result *result);

/* Calls procedure of program and version at the host of *address through
 * that host's portmapper (PMAPPROC_CALLIT, over UDP to port 111, sent again
 * every fifth of timeout until timeout has passed). Stores the called
 * program's port (host byte order) through port and decodes its results
 * with xdr_results. Answers the call's status; RPC_STAT_FAILED for a null
 * address or when no handle could be made. The port of *address is 0
 * afterwards. Any thread, one call per thread. */
TOLVAR_API rpc_status pmap_rmtcall(struct sockaddr_in *address, uint32_t program, uint32_t version, uint32_t procedure,
                                   xdr_proc xdr_args, void *args, xdr_proc xdr_results, void *results,
                                   struct timeval timeout, uint32_t *port);

#ifdef __cplusplus
}
#endif

#endif
