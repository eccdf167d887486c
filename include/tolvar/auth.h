/* Tolvar: RPC messages and client authentication.
 *
 * The in-memory form of RPC version 2 call and reply messages, the
 * authenticator they carry, and the client authentication handle with its
 * two flavors, AUTH_NONE and AUTH_UNIX. Every enumeration here is 32 bits
 * wide and may hold any number that arrives on the wire.
 */
#ifndef TOLVAR_AUTH_H
#define TOLVAR_AUTH_H

#include "platform.h"
#include "xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The message records share storage between their arms through unnamed
 * unions; GNU C accepts them in C99 when marked as an extension. */
#ifndef TOLVAR_UNNAMED
#if defined(__GNUC__) && !defined(__cplusplus)
#define TOLVAR_UNNAMED __extension__
#else
#define TOLVAR_UNNAMED
#endif
#endif

/* The largest credential or verifier body. */
#define MAX_AUTH_BYTES 400
/* The largest AUTH_UNIX machine name and group list. */
#define MAX_MACHINE_NAME 255
#define NGRPS 16

#define RPC_MSG_VERSION 2

typedef enum auth_flavor TOLVAR_ENUM_BASE { AUTH_NONE = 0, AUTH_UNIX = 1, AUTH_SHORT = 2, AUTH_DES = 3 } auth_flavor;
#define AUTH_SYS AUTH_UNIX

/* Why authentication failed: the protocol's reason plus 100 for every
 * failure. These numbers travel on the wire as they are. */
typedef enum auth_stat TOLVAR_ENUM_BASE {
  AUTH_OK = 0,
  AUTH_BADCRED = 101,
  AUTH_REJECTEDCRED = 102,
  AUTH_BADVERF = 103,
  AUTH_REJECTEDVERF = 104,
  AUTH_TOOWEAK = 105,
  AUTH_INVALIDRESP = 106,
  AUTH_FAILED = 107
} auth_stat;

typedef enum msg_type TOLVAR_ENUM_BASE { CALL = 0, REPLY = 1 } msg_type;

typedef enum reply_stat TOLVAR_ENUM_BASE { MSG_ACCEPTED = 0, MSG_DENIED = 1 } reply_stat;

typedef enum accept_stat TOLVAR_ENUM_BASE {
  SUCCESS = 0,
  PROG_UNAVAIL = 1,
  PROG_MISMATCH = 2,
  PROC_UNAVAIL = 3,
  GARBAGE_ARGS = 4,
  SYSTEM_ERR = 5
} accept_stat;

typedef enum reject_stat TOLVAR_ENUM_BASE { RPC_MISMATCH = 0, AUTH_ERROR = 1 } reject_stat;

/* A credential or verifier. The body belongs to whoever set it: a decode
 * into a null body allocates it with rpc_calloc, a free pass releases it. */
typedef struct opaque_auth {
  auth_flavor flavor;
  char *body;
  uint32_t length;
} opaque_auth;

/* The range of versions a peer supports. */
typedef struct version_range {
  uint32_t low;
  uint32_t high;
} version_range;

typedef struct call_body {
  uint32_t rpcvers;
  uint32_t prog;
  uint32_t vers;
  uint32_t proc;
  opaque_auth cred;
  opaque_auth verf;
} call_body;

/* Where the results of a successful call live and how they travel. */
typedef struct accepted_results {
  void *object;
  xdr_proc filter;
} accepted_results;

typedef struct accepted_reply {
  opaque_auth verf;
  accept_stat stat;
  TOLVAR_UNNAMED union {
    accepted_results results;    /* SUCCESS */
    version_range mismatch_info; /* PROG_MISMATCH */
  };
} accepted_reply;

typedef struct rejected_reply {
  reject_stat stat;
  TOLVAR_UNNAMED union {
    version_range mismatch_info; /* RPC_MISMATCH */
    auth_stat why;               /* AUTH_ERROR */
  };
} rejected_reply;

typedef struct reply_body {
  reply_stat stat;
  TOLVAR_UNNAMED union {
    accepted_reply accepted; /* MSG_ACCEPTED */
    rejected_reply rejected; /* MSG_DENIED */
  };
} reply_body;

typedef struct rpc_msg {
  uint32_t xid;
  msg_type mtype;
  TOLVAR_UNNAMED union {
    call_body call;   /* CALL */
    reply_body reply; /* REPLY */
  };
} rpc_msg;

struct auth_handle;

/* The operations of an authentication flavor; each takes the handle first. */
typedef struct auth_ops {
  /* prepares the verifier of the next call */
  void (*next_verifier)(struct auth_handle *handle);
  /* writes credential and verifier into an encoding stream; 1 or 0 */
  int32_t (*marshal)(struct auth_handle *handle, xdr_stream *xdrs);
  /* checks the verifier of an accepted reply; 1 valid, 0 invalid */
  int32_t (*validate)(struct auth_handle *handle, opaque_auth *verifier);
  /* repairs the credential after a failed call; 1 try again, 0 give up */
  int32_t (*refresh)(struct auth_handle *handle);
  /* releases the handle */
  void (*destroy)(struct auth_handle *handle);
} auth_ops;

/* A client authentication handle. It belongs to whoever created it, not to
 * the client handle that uses it. */
typedef struct auth_handle {
  opaque_auth cred;
  opaque_auth verf;
  unsigned char key[8];
  const auth_ops *ops;
  void *private_data;
} auth_handle;

/* The AUTH_UNIX credential. */
typedef struct authsys_parms {
  uint32_t stamp;
  char *machinename;
  int32_t uid;
  int32_t gid;
  uint32_t gids_len;
  int32_t *gids;
} authsys_parms;
typedef authsys_parms authunix_parms;

/* Moves a credential or verifier: the flavor, then the body as counted
 * bytes of at most 400. Decoding into a null body allocates it (reporting
 * "Out of memory" when that fails); a free pass releases it. 1 or 0. Any
 * thread, one stream per thread. */
TOLVAR_API int32_t xdr_opaque_auth(xdr_stream *xdrs, opaque_auth *auth);

/* Sets msg->mtype to CALL and msg->call.rpcvers to 2, then, on an encoding
 * stream only, writes xid, mtype, rpcvers, prog and vers: the head a client
 * handle encodes once. Any other direction answers 0 without touching the
 * stream. */
TOLVAR_API int32_t xdr_callhdr(xdr_stream *xdrs, rpc_msg *msg);

/* Moves a reply: xid, mtype (which must be REPLY), then the accepted or
 * rejected arm. For an accepted SUCCESS the results travel through
 * msg->reply.accepted.results.filter and .object. 1 or 0. */
TOLVAR_API int32_t xdr_replymsg(xdr_stream *xdrs, rpc_msg *msg);

/* The one shared AUTH_NONE handle; never fails, never needs destroying.
 * Clears the thread's socket error and the library's last error. */
TOLVAR_API auth_handle *authnone_create(void);

/* A new AUTH_UNIX handle that sends the given identity (machinename at most
 * 255 bytes, at most 16 groups). The caller owns the handle and releases it
 * with its destroy operation; the arguments are copied. Null on failure,
 * after a report. */
TOLVAR_API auth_handle *authunix_create(const char *machinename, int32_t uid, int32_t gid, int32_t gids_len,
                                        const int32_t *gids);

/* A new AUTH_UNIX handle naming this machine and the calling process (on
 * platforms that know no process identity: uid 0, gid 0, no groups). Null
 * on failure, after a report. */
TOLVAR_API auth_handle *authunix_create_default(void);

/* Moves an AUTH_UNIX credential body. Decoding allocates the machine name
 * and the group list when their pointers are null; a free pass releases
 * them. 1 or 0. */
TOLVAR_API int32_t xdr_authunix_parms(xdr_stream *xdrs, authsys_parms *parms);

#ifdef __cplusplus
}
#endif

#endif
