/* Tolvar: calls in flight together on one client handle.
 *
 * An asynchronous handle calls one program and version at one server over
 * one TCP connection or one UDP socket, and keeps up to a bound of calls
 * outstanding there at once. clnt_async_call encodes a call and sends it at
 * once; replies are matched to their calls by transaction id in whatever
 * order they come. Each call has its own time-out, counted from its send,
 * and its own completion routine, which runs exactly once: with the reply's
 * status (its results decoded), RPC_STAT_TIMED_OUT, RPC_STAT_CANCELLED, or
 * the status of the connection's end.
 *
 * Completions run only inside clnt_async_wait (and clnt_async_cancel and
 * clnt_async_destroy, for the calls they end), on the calling thread. A
 * program with a loop of its own waits on the handle's socket
 * (CLNT_GET_SOCKET, also readable when a datagram or a reply is pending) for
 * at most the time CLNT_ASYNC_GET_NEXT_WAIT gives, then calls
 * clnt_async_wait with a zero time-out. A handle is used by one thread at a
 * time. A completion may start calls and cancel calls; it must not wait on
 * the handle, and a destroy it asks for happens when the wait returns.
 */
#ifndef TOLVAR_ASYNC_H
#define TOLVAR_ASYNC_H

#include "platform.h"
#include "control.h"
#include "xdr.h"
#include "auth.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rpc_async_client rpc_async_client;

/* The completion of one call: its id (as clnt_async_call gave it) and its
 * error record. On RPC_STAT_SUCCESS the results have been decoded into the
 * call's results object, which is the program's to release (xdr_free with
 * the same filter); on any other status they hold nothing to release. */
typedef void (*rpc_async_done_fn)(void *context, uint32_t call_id, const rpc_error *error);

/* The bound of calls in flight when a creation is given 0. */
#define CLNT_ASYNC_DEFAULT_IN_FLIGHT 64
/* The largest bound a creation accepts. */
#define CLNT_ASYNC_MAX_IN_FLIGHT 65536

/* clnt_async_control requests besides CLNT_GET_SERVER_ADDR (struct
 * sockaddr_in), CLNT_GET_SOCKET (SOCKET) and, for UDP handles,
 * CLNT_SET_RETRY_TIMEOUT and CLNT_GET_RETRY_TIMEOUT (struct timeval, the
 * interval of resends; 1 second by default). */
#define CLNT_ASYNC_GET_IN_FLIGHT 60 /* uint32_t: calls not yet completed */
/* struct timeval: the longest a program's own loop should wait on the socket
 * before it calls clnt_async_wait: until the next time-out or resend, {0, 0}
 * while bytes wait to be sent, {-1, -1} with no call in flight. */
#define CLNT_ASYNC_GET_NEXT_WAIT 61
#define CLNT_ASYNC_SET_AUTH 62            /* auth_handle *: credentials of calls started after; stays the caller's */
#define CLNT_ASYNC_GET_AUTH 63            /* auth_handle * */
#define CLNT_ASYNC_SET_MAX_RECORD 64      /* uint32_t: the longest reply record a TCP handle takes; 16 MiB by default */
#define CLNT_ASYNC_GET_MAX_RECORD 65      /* uint32_t */
#define CLNT_ASYNC_GET_IN_FLIGHT_BOUND 66 /* uint32_t: the bound the handle was made with */

/* Makes an asynchronous handle to *server_address over protocol (IPPROTO_TCP:
 * a new connection; IPPROTO_UDP: a new socket); a port of 0 is asked from
 * the server's portmapper and written back. max_in_flight bounds the calls
 * outstanding (0: CLNT_ASYNC_DEFAULT_IN_FLIGHT). The handle's socket is its
 * own, closed by clnt_async_destroy. Credentials are AUTH_NONE. Null on
 * failure, with rpc_createerr saying why (RPC_STAT_NOT_INITIALIZED before
 * RPCInit; RPC_STAT_UNKNOWN_PROTO for another protocol; RPC_STAT_SYSTEM_ERROR
 * with WSAEINVAL for a null address or a bound above
 * CLNT_ASYNC_MAX_IN_FLIGHT, with the socket error when the connection
 * fails, with WSAENOBUFS without memory). */
TOLVAR_API rpc_async_client *clnt_async_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                               uint32_t protocol, uint32_t max_in_flight);

/* clnt_async_create from a host text (a name, a.b.c.d, or a.b.c.d.port) and
 * a protocol name ("udp" or "tcp"), as clnt_create reads them. */
TOLVAR_API rpc_async_client *clnt_async_create_host(const char *host, uint32_t program, uint32_t version,
                                                    const char *protocol, uint32_t max_in_flight);

/* Starts a call of procedure: encodes args with xdr_args and sends it now.
 * On RPC_STAT_SUCCESS the call is in flight, *call_id (when not null) is its
 * id, and done (context, the id, the outcome) runs once, later, from
 * clnt_async_wait, clnt_async_cancel or clnt_async_destroy; args may go at
 * once, but results (decoded with xdr_results, or nothing with a null
 * filter) must live until then. The call times out after timeout, counted
 * from now; a zero time-out sends a one-way call, which completes with
 * RPC_STAT_TIMED_OUT at the next wait. Any other answer means no call
 * started and done never runs: RPC_STAT_INVALID_CLIENT for a null handle or
 * a null done, RPC_STAT_CANT_ENCODE_ARGS (a null or failing xdr_args, or a
 * UDP call above 8,800 bytes), RPC_STAT_CANT_SEND with WSAEWOULDBLOCK when
 * the bound of calls in flight is reached (wait, then call again), or the
 * status with which the connection ended. clnt_async_geterr gives the
 * detail. */
TOLVAR_API rpc_status clnt_async_call(rpc_async_client *client, uint32_t procedure, xdr_proc xdr_args, void *args,
                                      xdr_proc xdr_results, void *results, struct timeval timeout,
                                      rpc_async_done_fn done, void *context, uint32_t *call_id);

/* Sends what waits to be sent, takes the replies that have come, resends
 * UDP calls and times calls out, running the completions of the calls that
 * end. Waits up to timeout for the first completion (a zero time-out only
 * looks), then returns with those that are ready too. Answers how many
 * completions ran (0 at the time-out, and at once when no call is in
 * flight), or -1 when it could not wait: a null handle, a wait inside a
 * completion, or RPCCancelBlockingCall before any completion ran
 * (clnt_async_geterr: RPC_STAT_INTERRUPTED). */
TOLVAR_API int32_t clnt_async_wait(rpc_async_client *client, struct timeval timeout);

/* Ends the call in flight of that id: its completion runs now with
 * RPC_STAT_CANCELLED, and a late reply to it is dropped. 1 when it did, 0
 * when no such call is in flight. */
TOLVAR_API int32_t clnt_async_cancel(rpc_async_client *client, uint32_t call_id);

/* Reads or changes a setting of the handle (see the requests above); 1 when
 * done, 0 for an unknown request, a null info or a null handle. */
TOLVAR_API int32_t clnt_async_control(rpc_async_client *client, uint32_t request, void *info);

/* Copies the error of the handle's last refused start or wait into *error
 * (ignored when null); a null handle yields {RPC_STAT_INVALID_CLIENT, 10022}. */
TOLVAR_API void clnt_async_geterr(rpc_async_client *client, rpc_error *error);

/* Completes every call in flight with RPC_STAT_CANCELLED, then closes the
 * socket and releases the handle. Asked from a completion, it happens when
 * the wait that ran it returns. A null handle is ignored. */
TOLVAR_API void clnt_async_destroy(rpc_async_client *client);

#ifdef __cplusplus
}
#endif

#endif
