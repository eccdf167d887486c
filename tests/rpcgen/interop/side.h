/* What the clients and servers of this folder need from either side: the
 * same source builds over tolvar-rpcgen's output and the library, or over
 * rpcgen's output and libtirpc (SIDE_TIRPC). */
#ifndef SIDE_H
#define SIDE_H

#include <stdio.h>
#include <string.h>

#ifdef SIDE_TIRPC
#include <rpc/rpc.h>
typedef CLIENT side_client;
typedef struct svc_req side_request;
typedef XDR side_stream;
typedef int side_socket;
typedef int side_int;
typedef quad_t side_hyper;
#define SIDE_MEMORY(x, b, n, encode) xdrmem_create(x, b, n, (encode) ? XDR_ENCODE : XDR_DECODE)
#define SIDE_POSITION(x) xdr_getpos(x)
#define SIDE_VOID ((xdrproc_t)xdr_void)
#define SIDE_START() 1
static inline void side_error(side_client *c, int *status, unsigned *low, unsigned *high) {
  struct rpc_err e;
  clnt_geterr(c, &e);
  *status = (int)e.re_status;
  *low = (unsigned)e.re_vers.low;
  *high = (unsigned)e.re_vers.high;
}
#else
#include <tolvar/rpc.h>
typedef rpc_client side_client;
typedef svc_request side_request;
typedef xdr_stream side_stream;
typedef SOCKET side_socket;
typedef int32_t side_int;
typedef int64_t side_hyper;
#define SIDE_MEMORY(x, b, n, encode) xdrmem_create(x, b, n, (encode) ? XDR_OP_ENCODE : XDR_OP_DECODE)
#define SIDE_POSITION(x) ((x)->ops->get_pos(x))
#define SIDE_VOID ((xdr_proc)xdr_void)
#define SIDE_START() RPCInit(0) /* the library starts before its first call */
static inline void side_error(side_client *c, int *status, unsigned *low, unsigned *high) {
  rpc_error e;
  clnt_geterr(c, &e);
  *status = (int)e.status;
  *low = e.low_version;
  *high = e.high_version;
}
#endif

/* The number of checks that failed. */
static inline int *side_failed(void) {
  static int n;
  return &n;
}

/* Prints a result line, "= what: text", which the script compares across
 * every pair of client and server; a false check counts as a failure. */
#define SIDE_CHECK(ok, ...)                                                                                            \
  do {                                                                                                                 \
    printf("= " __VA_ARGS__);                                                                                          \
    printf("%s\n", (ok) ? "" : "  <- wrong");                                                                          \
    if (!(ok)) ++*side_failed();                                                                                       \
  } while (0)

/* Encodes an object into buf: its length, or 0 when it cannot be encoded. */
#define SIDE_ENCODED(filter, object, buf)                                                                              \
  side_encoded((int (*)(side_stream *, void *))(void (*)(void))(filter), (void *)(object), buf, sizeof buf)
static inline unsigned side_encoded(int (*filter)(side_stream *, void *), void *object, char *buf, unsigned size) {
  side_stream x;
  SIDE_MEMORY(&x, buf, size, 1);
  return filter(&x, object) ? (unsigned)SIDE_POSITION(&x) : 0;
}

/* An unknown procedure of a served version, and a version the server does
 * not serve, asked of the port that the portmapper gives for one it does. */
static inline void side_refusals(const char *host, const char *proto, unsigned program, unsigned version,
                                 unsigned unserved, unsigned low, unsigned high) {
  struct timeval wait = {10, 0};
  int status;
  unsigned lo, hi;
  side_client *c = clnt_create(host, program, version, proto);
  if (!c) {
    SIDE_CHECK(0, "client for version %u", version);
    return;
  }
  status = (int)clnt_call(c, 99, SIDE_VOID, NULL, SIDE_VOID, NULL, wait);
  SIDE_CHECK(status == 10, "unknown procedure: status %d", status);
  clnt_destroy(c);

  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7f000001);
  int udp = strcmp(proto, "udp") == 0;
  address.sin_port = htons(pmap_getport(&address, program, version, udp ? 17 : 6));
  side_socket sock = (side_socket)-1;
  c = udp ? clntudp_create(&address, program, unserved, wait, &sock)
          : clnttcp_create(&address, program, unserved, &sock, 0, 0);
  if (!c) {
    SIDE_CHECK(0, "client for version %u", unserved);
    return;
  }
  status = (int)clnt_call(c, 0, SIDE_VOID, NULL, SIDE_VOID, NULL, wait);
  side_error(c, &status, &lo, &hi);
  SIDE_CHECK(status == 9 && lo == low && hi == high, "version %u: status %d, versions %u to %u", unserved, status, lo,
             hi);
  clnt_destroy(c);
}

#endif
