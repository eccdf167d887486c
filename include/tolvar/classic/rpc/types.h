/* Tolvar classic names: the basic types of ONC RPC programs, and the
 * library's initialisation on their behalf.
 *
 * This folder lets programs written for the classic <rpc/rpc.h> (and the
 * output of rpcgen) build unchanged against Tolvar: its headers map the
 * classic names onto Tolvar's with typedefs and macros, some of them over
 * member names. It is opt-in; Tolvar's own headers never include it.
 */
#ifndef TOLVAR_CLASSIC_RPC_TYPES_H
#define TOLVAR_CLASSIC_RPC_TYPES_H

#include <stdlib.h>
#include <sys/types.h>

#include "../../rpc.h"

/* The C library of some systems declares some of these as well, always as
 * the same types; C accepts a repeated typedef of the same type. */
typedef int32_t bool_t;
typedef int32_t enum_t;
typedef char *caddr_t;
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;
typedef int64_t quad_t;
typedef uint64_t u_quad_t;
typedef uint8_t u_int8_t;
typedef uint16_t u_int16_t;
typedef uint32_t u_int32_t;
typedef uint64_t u_int64_t;
/* the identity types of AUTH_UNIX credentials, which Windows lacks */
typedef uint32_t uid_t;
typedef uint32_t gid_t;
typedef uint32_t rpcprog_t;
typedef uint32_t rpcvers_t;
typedef uint32_t rpcproc_t;
typedef uint32_t rpcprot_t;
typedef uint32_t rpcport_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

#define mem_alloc(size) malloc(size)
#define mem_free(block, size) free(block)

#ifndef IPPROTO_UDP
#define IPPROTO_UDP 17
#endif
#ifndef IPPROTO_TCP
#define IPPROTO_TCP 6
#endif

/* Classic programs never call RPCInit: each file that includes these
 * headers initialises the library before main runs (after the library's own
 * start-up, which comes first) and balances that at exit. Nested
 * initialisations only count, so any number of files may do it. Classic
 * servers answer standard clients, so authentication failures go out with
 * the standard reason numbers (RPC_CONTROL_STANDARD_AUTH_REASONS). */
#if defined(__GNUC__)
static int32_t tolvar_classic_started;
__attribute__((constructor)) static void tolvar_classic_start(void) {
  tolvar_classic_started = RPCInit(0);
  if (tolvar_classic_started) RPCControl(RPC_CONTROL_STANDARD_AUTH_REASONS, 1);
}
__attribute__((destructor)) static void tolvar_classic_stop(void) {
  if (tolvar_classic_started) RPCExit();
  tolvar_classic_started = 0;
}
#else
#error "the classic headers initialise the library through GCC's constructor attribute"
#endif

#endif
