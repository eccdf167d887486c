/* Tolvar: the portmapper client (program 100000, version 2, port 111).
 *
 * Every call goes over a short-lived TCP handle to port 111 of the host
 * asked. Registration and unregistration always talk to this machine's
 * portmapper over the loopback address.
 */
#ifndef TOLVAR_PMAP_H
#define TOLVAR_PMAP_H

#include "tolvar/platform.h"
#include "tolvar/xdr.h"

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

/* XDR filter of a list: a 1 before each node, a 0 at the end. */
TOLVAR_API int32_t xdr_pmaplist(xdr_stream *xdrs, pmaplist **list);

/* Registers program, version and protocol at port with this machine's
 * portmapper; 1 when it agreed. A failed registration is reported. */
TOLVAR_API int32_t pmap_set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port);

/* Removes every registration of program and version from this machine's
 * portmapper; 1 when it agreed. */
TOLVAR_API int32_t pmap_unset(uint32_t program, uint32_t version);

/* Asks the portmapper of *address for the port of program, version and
 * protocol. Answers the port (host byte order), or 0 with rpc_createerr
 * telling why. The port of *address is 0 again afterwards. */
TOLVAR_API uint16_t pmap_getport(struct sockaddr_in *address, uint32_t program, uint32_t version, uint32_t protocol);

/* Lists the registrations of the portmapper of *address; null when there
 * are none or the call failed. The list is the caller's. */
TOLVAR_API pmaplist *pmap_getmaps(struct sockaddr_in *address);

/* Stores a value for the portmapper's window; 0 before RPCInit. */
TOLVAR_API int32_t pmap_start(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
