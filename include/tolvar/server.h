/* Tolvar: the server side.
 *
 * A server is a set of transports (UDP sockets, TCP listening sockets and
 * TCP connections), each an xprt_handle with a table of operations, and a
 * registry of services: program and version numbers bound to dispatch
 * routines. svc_run, or the program's own message loop, waits on the sockets
 * of all registered transports and hands the ready ones to svc_getreqset,
 * which receives, authenticates and dispatches each call.
 */
#ifndef TOLVAR_SERVER_H
#define TOLVAR_SERVER_H

#include "platform.h"
#include "xdr.h"
#include "auth.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room of the fixed-size sets (svc_getfds, a socket_set declared by a
 * program): 1,024 sockets, 4,100 bytes. The server's registered set holds
 * socket_table_size sockets; it is allocated with that many entries. */
#define SVC_FD_SETSIZE 1024

/* A counted list of sockets in the platform's socket-list layout, so that it
 * goes to select unchanged. Only the first fd_count entries are meaningful. */
typedef struct socket_set {
  uint32_t fd_count;
  SOCKET fd_array[SVC_FD_SETSIZE];
} socket_set;

typedef enum xprt_state TOLVAR_ENUM_BASE { XPRT_DEAD = 0, XPRT_MORE_REQUESTS = 1, XPRT_IDLE = 2 } xprt_state;

/* Kinds of xprt_count and xprt_get. */
#define XPRT_KIND_TCP_LISTEN 1
#define XPRT_KIND_TCP_CONN 2

struct xprt_ops;

/* One listening or connected socket of the server. */
typedef struct xprt_handle {
  SOCKET xp_socket;
  uint16_t xp_local_port; /* host order; 0 for TCP connections */
  const struct xprt_ops *xp_optab;
  int32_t xp_peer_len;
  struct sockaddr_in xp_peer_addr;
  opaque_auth xp_reply_verf; /* the verifier every reply carries */
  void *xp_private;
  void *xp_private2;
} xprt_handle;

typedef struct xprt_ops {
  int32_t (*xp_recv)(xprt_handle *xprt, rpc_msg *message);
  xprt_state (*xp_stat)(xprt_handle *xprt);
  int32_t (*xp_getargs)(xprt_handle *xprt, xdr_proc filter, void *object);
  int32_t (*xp_reply)(xprt_handle *xprt, rpc_msg *message);
  int32_t (*xp_freeargs)(xprt_handle *xprt, xdr_proc filter, void *object);
  void (*xp_destroy)(xprt_handle *xprt);
} xprt_ops;

/* An incoming call as its dispatch routine sees it. The credential bodies
 * belong to the library and are valid only while the routine runs. For an
 * AUTH_UNIX caller req_decoded_cred points at an authsys_parms. */
typedef struct svc_request {
  uint32_t req_program;
  uint32_t req_version;
  uint32_t req_procedure;
  opaque_auth req_cred;
  void *req_decoded_cred;
  xprt_handle *req_xprt;
} svc_request;

typedef void (*svc_dispatch_fn)(svc_request *request, xprt_handle *xprt);

/* A check for one credential flavor: answers AUTH_OK or the reason to deny. */
typedef auth_stat (*svc_auth_fn)(svc_request *request, rpc_msg *message);

/* A routine for svc_mt_server_run. */
typedef void (*svc_mt_routine)(void);

/* ---- transports: call-throughs to the transport's operations ---- */

/* Decodes the current call's arguments into object with filter; 1 or 0. Call
 * from the dispatch routine of that call only. */
TOLVAR_API int32_t svc_getargs(xprt_handle *xprt, xdr_proc filter, void *object);
/* Releases what svc_getargs allocated in object; the filter's result. */
TOLVAR_API int32_t svc_freeargs(xprt_handle *xprt, xdr_proc filter, void *object);
/* The transport's state: dead, more requests buffered, or idle. */
TOLVAR_API xprt_state svc_stat(xprt_handle *xprt);
/* Unregisters the transport, closes its socket and frees it; the handle is
 * invalid afterwards. */
TOLVAR_API void svc_destroy(xprt_handle *xprt);

/* ---- UDP and TCP transports ---- */

/* A UDP transport on socket, or on a new socket when socket is -1 (closed by
 * svc_destroy either way), with one buffer of the larger size rounded up to
 * a multiple of 4. Registered; null on failure. */
TOLVAR_API xprt_handle *svcudp_bufcreate(SOCKET socket, uint32_t send_size, uint32_t recv_size);
/* svcudp_bufcreate(socket, 8800, 8800). */
TOLVAR_API xprt_handle *svcudp_create(SOCKET socket);
/* A listening TCP transport on socket, or on a new socket when it is -1;
 * connections accepted on it get record buffers of the given sizes (below
 * 100: the default). Registered; null on failure. */
TOLVAR_API xprt_handle *svctcp_create(SOCKET socket, uint32_t send_size, uint32_t recv_size);
/* A TCP connection transport on a socket that is already connected. */
TOLVAR_API xprt_handle *svcfd_create(SOCKET socket, uint32_t send_size, uint32_t recv_size);
/* Read and write routines of the record stream's form over a TCP connection
 * transport: the count moved, or -1 (the connection is then dead). The read
 * gives up after one second without data. */
TOLVAR_API int32_t readtcp_custom(void *xprt, char *buffer, int32_t length);
TOLVAR_API int32_t writetcp_custom(void *xprt, char *buffer, int32_t length);
/* Registered TCP transports of a kind (XPRT_KIND_...): their number, and the
 * one with a 0-based running number in table order (null when none). */
TOLVAR_API int32_t xprt_count(int32_t kind);
TOLVAR_API xprt_handle *xprt_get(int32_t kind, int32_t index);
/* The record stream of a TCP connection transport; null for a null handle
 * and for every other kind of transport. */
TOLVAR_API xdr_stream *xprt_get_xdrs(xprt_handle *xprt);

/* ---- registration of transports ---- */

/* Enters a transport in the transport table and its socket in the registered
 * set (hooked to the hidden window when the program gave RPCInit a window).
 * Failures are reported; nothing is registered then. */
TOLVAR_API void xprt_register(xprt_handle *xprt);
/* Removes the transport from the table and its socket from the set; the
 * socket stays open. */
TOLVAR_API void xprt_unregister(xprt_handle *xprt);

/* ---- socket sets; a null set means the server's registered set ---- */

/* Appends a socket (no duplicate check; a full set is left unchanged). For a
 * caller's set, which must have room for socket_table_size sockets: the
 * count afterwards. For the registered set: 1, -1 when it cannot be made,
 * 0 without a task. */
TOLVAR_API int32_t svc_fd_set(SOCKET socket, socket_set *set);
/* Removes the first entry equal to socket, keeping the order of the rest. */
TOLVAR_API void svc_fd_clr(SOCKET socket, socket_set *set);
TOLVAR_API void svc_fd_zero(socket_set *set);
/* 1 when the socket is in the set, else 0. */
TOLVAR_API int32_t svc_fd_isset(SOCKET socket, socket_set *set);
TOLVAR_API int32_t svc_fd_count(socket_set *set);
/* The socket at a 0-based index, or -1 outside 0 .. count - 1. */
TOLVAR_API SOCKET svc_fd_getsocket(socket_set *set, int32_t index);
/* With a set: copies the registered set into it (at most socket_table_size
 * entries) and returns it. With null: the live registered set itself. */
TOLVAR_API socket_set *svc_getfdset(socket_set *set);
/* Copies the registered set into a 4,100-byte set: the count and the first
 * 1,024 sockets. Returns the destination. */
TOLVAR_API socket_set *svc_getfds(socket_set *destination);
/* The registered transport of a socket, or null. */
TOLVAR_API xprt_handle *xprt_get_by_socket(SOCKET socket);

/* ---- the interrupt socket: wakes or stops svc_run from any thread ---- */

/* Makes a non-blocking UDP socket connected to itself and keeps it as the
 * interrupt socket; answers it, or -1. */
TOLVAR_API SOCKET svc_mt_interrupt_create(void);
/* Sends the wake byte (kind 1) or the stop byte (any other kind). */
TOLVAR_API void svc_mt_interrupt(int32_t kind);
/* 2 when the interrupt socket is in the set and a stop byte was read, else 1. */
TOLVAR_API int32_t svc_mt_check_interrupt(socket_set *set);
/* The interrupt socket, or -1. */
TOLVAR_API SOCKET svc_mt_getsocket(void);

/* ---- services and dispatch ---- */

/* Binds program and version to a dispatch routine; with a nonzero protocol
 * (17 UDP, 6 TCP) also tells the portmapper the transport's port. 1 or 0. */
TOLVAR_API int32_t svc_register(xprt_handle *xprt, uint32_t prog, uint32_t vers, svc_dispatch_fn dispatch,
                                int32_t protocol);
/* Removes the registration and the portmapper's mapping. */
TOLVAR_API void svc_unregister(uint32_t prog, uint32_t vers);
/* Serves every ready socket of a set (normally one select just rewrote). */
TOLVAR_API void svc_getreqset(socket_set *set);
/* Replies to the current call: success with results, or an error. Each
 * answers 1 when the reply was sent; a reply whose results cannot be encoded
 * (a null results object, say) answers 0 and is not sent. */
TOLVAR_API int32_t svc_sendreply(xprt_handle *xprt, xdr_proc filter, void *results);
TOLVAR_API int32_t svcerr_noproc(xprt_handle *xprt);
TOLVAR_API int32_t svcerr_noprog(xprt_handle *xprt);
TOLVAR_API int32_t svcerr_progvers(xprt_handle *xprt, uint32_t low, uint32_t high);
TOLVAR_API int32_t svcerr_decode(xprt_handle *xprt);
TOLVAR_API int32_t svcerr_systemerr(xprt_handle *xprt);
/* A denial carries why as given, except that the library's reasons 101 to
 * 107 go out as the standard 1 to 7 after RPCControl(31, 1). */
TOLVAR_API int32_t svcerr_auth(xprt_handle *xprt, auth_stat why);
TOLVAR_API int32_t svcerr_weakauth(xprt_handle *xprt);

/* A procedure of registerrpc: the decoded arguments in, the results out (in
 * storage that outlives the call, usually static), or null for no reply. */
typedef char *(*registerrpc_fn)(char *arguments);

/* Registers one procedure (not 0, which the library answers itself) of
 * program and version as a routine: its calls are decoded with xdr_args into
 * a zero-filled area of up to UDPMSGSIZE bytes, handed to routine, and
 * answered with what it returns through xdr_results; a null answer sends no
 * reply unless xdr_results is xdr_void. Arguments are released after the
 * reply. The first registration makes one UDP transport for all of them;
 * the first of each program and version replaces its portmapper mapping.
 * Unknown procedures of a registered pair are answered PROC_UNAVAIL.
 * Answers 0, or -1 after a report. Register before serving starts. */
TOLVAR_API int32_t registerrpc(uint32_t program, uint32_t version, uint32_t procedure, registerrpc_fn routine,
                               xdr_proc xdr_args, xdr_proc xdr_results);

/* Adds a check for a credential flavor: 0 registered, 1 the flavor is
 * already handled (built in, or registered before), -1 out of memory. */
TOLVAR_API int32_t svc_auth_reg(int32_t flavor, svc_auth_fn handler);

/* ---- the server loop ---- */

/* Waits on every registered socket and serves the ready ones. Returns when
 * nothing is registered, on a stop byte, when select fails, or at once when
 * the interrupt socket cannot be made. */
TOLVAR_API void svc_run(void);
/* Makes a running svc_run return once it has served the calls in hand; from
 * a dispatch routine or any thread. Registrations stay, so a later svc_run
 * serves again. Does nothing while no svc_run has started. */
TOLVAR_API void svc_exit(void);
/* For a program that waits in a loop of its own on svc_getfdset's sockets:
 * what svc_run does around its wait for the connections that assemble their
 * records without blocking (RPCControl 30). Sends what waits on those whose
 * sockets are in writable (null: none became writable), ends those past
 * their deadlines, then fills wanted (room for socket_table_size sockets, as
 * svc_getfdset's) with the sockets whose replies still wait, to be waited on
 * for writing, and sets *wait to the time until the nearest deadline.
 * Answers 1 when the next wait must end by then, 0 when no connection has a
 * deadline (wanted is empty and *wait untouched). Call it after every wait,
 * and once before the first, on the thread that serves the sockets. */
TOLVAR_API int32_t svc_serve_pending(socket_set *writable, socket_set *wanted, struct timeval *wait);
/* Runs routine on a new thread; the thread handle (the caller's), or 0. */
TOLVAR_API HANDLE svc_mt_server_run(svc_mt_routine routine);
/* The run status: 0 while a routine of svc_mt_server_run runs, else 1. */
TOLVAR_API int32_t svc_mt_set_status(int32_t status);
TOLVAR_API int32_t svc_mt_check_status(void);

#ifdef __cplusplus
}
#endif

#endif
