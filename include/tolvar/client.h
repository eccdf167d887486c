/* Tolvar: client handles, their transports and the error texts.
 *
 * A client handle calls one program and version at one server over UDP or
 * TCP. Handles are made by clntudp_create, clntudp_bufcreate, clnttcp_create
 * or, from a host text and a protocol name, by clnt_create; every operation
 * goes through the handle's table of six operations. A handle is used by one
 * thread at a time.
 */
#ifndef TOLVAR_CLIENT_H
#define TOLVAR_CLIENT_H

#include "platform.h"
#include "control.h"
#include "xdr.h"
#include "auth.h"

#ifdef __cplusplus
extern "C" {
#endif

/* clnt_control requests; info points to the value named. */
#define CLNT_SET_TIMEOUT 1       /* struct timeval */
#define CLNT_GET_TIMEOUT 2       /* struct timeval */
#define CLNT_GET_SERVER_ADDR 3   /* struct sockaddr_in */
#define CLNT_SET_RETRY_TIMEOUT 4 /* struct timeval, UDP only */
#define CLNT_GET_RETRY_TIMEOUT 5 /* struct timeval, UDP only */
#define CLNT_GET_SOCKET 6        /* SOCKET */
/* struct timeval, TCP only: a deadline for each whole call, counted from its
 * send, on top of the time-out of each wait for reply bytes; {0, 0} (the
 * default) sets none. A call past it ends in RPC_STAT_TIMED_OUT. */
#define CLNT_SET_CALL_DEADLINE 40
#define CLNT_GET_CALL_DEADLINE 41 /* struct timeval, TCP only */

/* Buffer sizes of clntudp_create and of UDP handles made by clnt_create. */
#define UDPMSGSIZE 8800

typedef struct rpc_client rpc_client;

/* The operations of one transport, in slot order. */
typedef struct rpc_client_ops {
  rpc_status (*call)(rpc_client *client, uint32_t procedure, xdr_proc xdr_args, void *args, xdr_proc xdr_results,
                     void *results, struct timeval timeout);
  void (*abort)(rpc_client *client);
  void (*geterr)(rpc_client *client, rpc_error *error);
  int32_t (*freeres)(rpc_client *client, xdr_proc xdr_results, void *results);
  void (*destroy)(rpc_client *client);
  int32_t (*control)(rpc_client *client, uint32_t request, void *info);
} rpc_client_ops;

/* The handle. auth belongs to whoever put it there (AUTH_NONE after
 * creation); destroying the handle leaves it alone. */
struct rpc_client {
  auth_handle *auth;
  const rpc_client_ops *ops;
  void *transport;
};

/* Private data of a UDP handle: one block holding this record, then the
 * receive buffer (in_buf, recv_size bytes), then the send buffer (out_buf,
 * send_size bytes, beginning with the pre-encoded call header). */
typedef struct udp_client_data {
  SOCKET sock;
  int32_t close_on_destroy;
  struct sockaddr_in server_addr;
  int32_t server_addr_len;
  struct timeval retry_wait;
  struct timeval total_timeout; /* {-1, -1}: each call uses its own */
  rpc_error error;
  xdr_stream out_stream;
  uint32_t header_len;
  uint32_t send_size;
  uint8_t *out_buf;
  uint32_t recv_size;
  /* a flexible array member: C99, and a GNU extension in C++ */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
  uint8_t in_buf[];
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} udp_client_data;

/* Private data of a TCP handle. */
typedef struct tcp_client_data {
  SOCKET sock;
  int32_t close_on_destroy;
  struct timeval wait; /* time-out of each wait for reply bytes */
  int32_t wait_set;    /* set by CLNT_SET_TIMEOUT */
  struct sockaddr_in server_addr;
  rpc_error error;
  uint8_t call_header[24];
  uint32_t header_len;
  xdr_stream stream;
  struct timeval call_deadline; /* CLNT_SET_CALL_DEADLINE; {0, 0}: none */
  uint32_t call_sent;           /* the tick count when the current call left */
} tcp_client_data;

/* Calls procedure of the handle's program: encodes args with xdr_args, waits
 * for the reply and decodes its results into results with xdr_results.
 * Answers the call's status; the detail stays in the handle (clnt_geterr).
 * A null xdr_results with a zero time-out makes a one-way call. A null
 * handle answers RPC_STAT_INVALID_CLIENT. */
TOLVAR_API rpc_status clnt_call(rpc_client *client, uint32_t procedure, xdr_proc xdr_args, void *args,
                                xdr_proc xdr_results, void *results, struct timeval timeout);

/* Reads or changes a setting of the handle (CLNT_* requests); 1 when done,
 * 0 for a request the transport does not know or a null handle. */
TOLVAR_API int32_t clnt_control(rpc_client *client, uint32_t request, void *info);

/* Releases the handle, its buffers and, if it made it, its socket; the
 * authentication handle stays its owner's. A null handle is ignored. */
TOLVAR_API void clnt_destroy(rpc_client *client);

/* Releases what decoding the results of the last call allocated; answers
 * the filter's result, 0 for a null handle. */
TOLVAR_API int32_t clnt_freeres(rpc_client *client, xdr_proc xdr_results, void *results);

/* Copies the error of the handle's last call into *error (ignored when
 * null); a null handle yields {RPC_STAT_INVALID_CLIENT, 10022, 0}. */
TOLVAR_API void clnt_geterr(rpc_client *client, rpc_error *error);

/* Makes a UDP handle to *server_address (port 0: asked from its portmapper,
 * then written back). *sock of -1 asks for a new socket, closed by destroy
 * and written back; any other socket stays the caller's. Sizes are rounded
 * up to multiples of 4. Answers null and sets rpc_createerr on failure. */
TOLVAR_API rpc_client *clntudp_bufcreate(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                         struct timeval wait, SOCKET *sock, uint32_t send_size, uint32_t recv_size);

/* clntudp_bufcreate with buffers of UDPMSGSIZE bytes. */
TOLVAR_API rpc_client *clntudp_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                      struct timeval wait, SOCKET *sock);

/* Makes a TCP handle to *server_address (port 0: asked from its portmapper).
 * *sock of -1 asks for a new connected socket, closed by destroy; any other
 * socket must already be connected and stays the caller's. The sizes are the
 * record buffers' (below 100: the default). Null and rpc_createerr on
 * failure. */
TOLVAR_API rpc_client *clnttcp_create(struct sockaddr_in *server_address, uint32_t program, uint32_t version,
                                      SOCKET *sock, uint32_t send_size, uint32_t recv_size);

/* clnt_qk_create with default buffer sizes. */
TOLVAR_API rpc_client *clnt_create(const char *host, uint32_t program, uint32_t version, const char *protocol);

/* Makes a handle from a host text (a name, a.b.c.d, or a.b.c.d.port) and a
 * protocol name ("udp" or "tcp"). UDP handles retry every 5 seconds and wait
 * 25 seconds in all; the sizes apply to TCP only. Null and rpc_createerr on
 * failure. */
TOLVAR_API rpc_client *clnt_qk_create(const char *host, uint32_t program, uint32_t version, const char *protocol,
                                      uint32_t send_size, uint32_t recv_size);

/* The text of a status; "Unknown error code" for one without a text. */
TOLVAR_API const char *clnt_sperrno(rpc_status status);

/* The text of the client's last error with its detail, behind "prefix: ".
 * The text lives in a static buffer shared with clnt_spcreateerror. */
TOLVAR_API char *clnt_sperror(rpc_client *client, const char *prefix);

/* The text of the last creation failure (the prefix is not used), in the
 * buffer shared with clnt_sperror. */
TOLVAR_API char *clnt_spcreateerror(const char *prefix);

/* Shows the text of a status under the caption of that text. */
TOLVAR_API void clnt_perrno(rpc_status status);

/* Shows the error box for the client's last error, titled prefix. */
TOLVAR_API void clnt_perror(rpc_client *client, const char *prefix);

/* Shows the error box for the last creation failure, titled prefix. */
TOLVAR_API void clnt_pcreateerror(const char *prefix);

/* The text of a socket error number; "Error <code>" in a static buffer for
 * one without a text. */
TOLVAR_API const char *qk_winsockerrno(int32_t code);

/* The same texts in the forms of the classic libraries, for the classic
 * names (<rpc/clnt.h> of the classic folder maps clnt_perror and its kin
 * onto these). A status reads "RPC: Timed out"; a client's error
 * "prefix: RPC: Unable to receive; errno = Connection refused"; a creation
 * failure "prefix: RPC: Port mapper failure - Timed out". A null prefix
 * leaves out "prefix: ". The composed texts live in buffers of the calling
 * thread, which its next call of the same routine overwrites. The printing
 * forms write the text and a newline on the standard error, whatever the
 * library's report mode: classic programs print, never show a box. */
TOLVAR_API char *clnt_classic_sperrno(rpc_status status);
TOLVAR_API char *clnt_classic_sperror(rpc_client *client, const char *prefix);
TOLVAR_API char *clnt_classic_spcreateerror(const char *prefix);
TOLVAR_API void clnt_classic_perrno(rpc_status status);
TOLVAR_API void clnt_classic_perror(rpc_client *client, const char *prefix);
TOLVAR_API void clnt_classic_pcreateerror(const char *prefix);

/* One-step calls and the broadcast. */

/* Calls procedure of program and version at host over UDP, retrying every
 * 5 seconds for 25 seconds. The last handle is kept in one process-wide
 * cache and used again while host (compared exactly), program and version
 * stay the same and its last call succeeded. Answers the call's status;
 * RPC_STAT_UNKNOWN_HOST for a host that does not resolve, a null host or
 * one of 256 characters or more; the creation status (rpc_createerr) when
 * no handle could be made; RPC_STAT_SYSTEM_ERROR (rpc_createerr error
 * 10055) when the cache cannot be allocated. Not for several threads at
 * once. */
TOLVAR_API rpc_status callrpc(const char *host, uint32_t program, uint32_t version, uint32_t procedure,
                              xdr_proc xdr_args, void *args, xdr_proc xdr_results, void *results);

/* Called by clnt_broadcast for every answer: the decoded results and the
 * answering host's address, whose port is that of the program called. The
 * results are released after the routine returns; a true answer ends the
 * broadcast. */
typedef int32_t (*broadcast_each_fn)(void *results, struct sockaddr_in *address);

/* Broadcasts an indirect call of procedure of program and version to the
 * portmapper of every host on the local network (255.255.255.255, port 111,
 * AUTH_UNIX) and hands each successful answer to each_result; sends again
 * after waits of 4, 6, 8, 10, 12 and 14 seconds until each_result answers
 * true. Without each_result the call is sent once and nothing is awaited.
 * Answers RPC_STAT_SUCCESS when done, RPC_STAT_TIMED_OUT after the last
 * wait, RPC_STAT_INTERRUPTED when cancelled, RPC_STAT_CANT_SEND,
 * RPC_STAT_CANT_RECV or RPC_STAT_CANT_ENCODE_ARGS on failure (reported),
 * RPC_STAT_AUTH_ERROR without a credential and RPC_STAT_SYSTEM_ERROR
 * without buffer memory. Runs on the caller's thread. */
TOLVAR_API rpc_status clnt_broadcast(uint32_t program, uint32_t version, uint32_t procedure, xdr_proc xdr_args,
                                     void *args, xdr_proc xdr_results, void *results, broadcast_each_fn each_result);

#ifdef __cplusplus
}
#endif

#endif
