/* The test peer client, written against the platform's ONC RPC library.
 *
 *   tirpc_peer_client HOST PROGRAM VERSION PROTO PROCEDURE [ARG...] [options]
 *
 * PROTO is udp or tcp. PROCEDURE is null, echo TEXT, add A B, delay MS, syserr,
 * whoami, count PROC, or a number (no arguments unless --raw gives them).
 * Options:
 *   --auth unix                  AUTH_UNIX from authunix_create_default
 *   --auth unix:NAME:UID:GID[:G1,G2,...]   AUTH_UNIX with that credential
 *   --raw HEX                    send these bytes as the arguments
 *   --port N                     call that port directly, without rpcbind
 *   --callit                     make the call through rpcbind's indirect call
 *                                (pmap_rmtcall, UDP to port 111 of HOST); the
 *                                answer line ends with port=<the server's port>
 *   --timeout SECONDS            the call's total time-out (default 25)
 *   --retry MS                   UDP retransmission interval
 *   --count N                    make N calls, timed; stop at the first failure
 *   --seconds S                  with --count, stop after S seconds (default 60)
 * Prints one line (format in peer_protocol.h) and exits 0, 1 (the call
 * failed), 2 (no client) or 3 (usage). */
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "peer_protocol.h"
#include "tirpc_peer_filters.h"

/* Ends the process with status 3 and never returns, so callers such as parse_hex and make_auth go
   on without a branch for bad input. */
static void usage(void) {
  fprintf(
      stderr,
      "usage: tirpc_peer_client HOST PROGRAM VERSION udp|tcp PROCEDURE [ARG...] [--auth unix[:NAME:UID:GID[:G,...]]]"
      " [--raw HEX] [--port N] [--callit] [--timeout S] [--retry MS] [--count N] [--seconds S]\n");
  exit(3);
}

/* Bytes given with --raw; parse_hex allocates data and main frees it after the call. */
struct raw_bytes {
  unsigned char *data;
  u_int length;
};

/* Writes the bytes exactly as given, with no length word and no padding, so the user supplies the
   whole XDR encoding. An ECHO of "hi" is 0000000268690000: length 2, the two characters, two bytes
   of fill. It serves for encoding only. */
static bool_t xdr_raw(XDR *xdrs, struct raw_bytes *raw) {
  return raw->length == 0 || XDR_PUTBYTES(xdrs, (char *)raw->data, raw->length);
}

/* The decoded WHOAMI result. After an AUTH_UNIX reply, machine and gids point to memory the XDR
   library allocated, which free_results gives back. */
struct whoami {
  int flavor;
  u_int stamp;
  char *machine;
  u_int uid;
  u_int gid;
  u_int gids_len;
  u_int *gids;
};

/* Serves both to decode and, through xdr_free, to release. The flavor selects the arm in both
   cases, so it must stay unchanged until the memory is freed. For a flavor other than AUTH_UNIX
   nothing follows on the wire and the other fields keep their zeros. */
static bool_t xdr_whoami(XDR *xdrs, struct whoami *w) {
  if (!xdr_int(xdrs, &w->flavor)) return FALSE;
  if (w->flavor != AUTH_UNIX) return TRUE;
  return xdr_u_int(xdrs, &w->stamp) && xdr_string(xdrs, &w->machine, PEER_MACHINE_MAX) && xdr_u_int(xdrs, &w->uid) &&
         xdr_u_int(xdrs, &w->gid) &&
         xdr_array(xdrs, (char **)&w->gids, &w->gids_len, PEER_GIDS_MAX, sizeof(u_int), (xdrproc_t)xdr_u_int);
}

/* Tells print_result and free_results which of the static results below is in use; it has to agree
   with the out filter and out_arg chosen in main. */
enum result_kind { R_VOID, R_TEXT, R_INT, R_UINT, R_WHOAMI };

/* Where the results of the one procedure being called are decoded. */
static char *text_result;
static int int_result;
static u_int uint_result;
static struct whoami who;

/* Must run before each decode as well as at the end: the XDR filters allocate only when the
   pointer they are given is NULL, and would otherwise write into the previous buffer. The two
   integer results own no memory and are simply overwritten. */
static void free_results(enum result_kind kind) {
  if (kind == R_TEXT && text_result != NULL) xdr_free((xdrproc_t)xdr_text, (char *)&text_result);
  if (kind == R_WHOAMI) xdr_free((xdrproc_t)xdr_whoami, (char *)&who);
  text_result = NULL;
  memset(&who, 0, sizeof who);
}

/* Finishes a line the caller has begun with "OK", so each case starts with a space and ends with
   the newline. */
static void print_result(enum result_kind kind) {
  switch (kind) {
  case R_VOID:
    printf(" result=\n");
    break;
  case R_TEXT:
    printf(" result=%s\n", text_result ? text_result : "");
    break;
  case R_INT:
    printf(" result=%d\n", int_result);
    break;
  case R_UINT:
    printf(" result=%u\n", uint_result);
    break;
  case R_WHOAMI:
    printf(" flavor=%d", who.flavor);
    if (who.flavor == AUTH_UNIX) {
      printf(" stamp=%u machine=%s uid=%u gid=%u gids=", who.stamp, who.machine ? who.machine : "", who.uid, who.gid);
      /* The comma goes before every group but the first: 4 and 24 print as "4,24", and an empty
         list leaves "gids=" bare. */
      for (u_int i = 0; i < who.gids_len; i++) printf(i ? ",%u" : "%u", who.gids[i]);
    }
    printf("\n");
    break;
  }
}

/* Returns 0 to 15, or -1 for a character that is not a hex digit. */
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Turns pairs of digits into bytes: "0aFF" gives length 2 with the values 10 and 255. An odd
   number of digits or a foreign character ends in usage(). */
static struct raw_bytes parse_hex(const char *text) {
  struct raw_bytes raw = {NULL, 0};
  size_t n = strlen(text);
  if (n % 2 != 0) usage();
  /* The extra byte keeps the request above zero for an empty string, which yields length 0. */
  raw.data = malloc(n / 2 + 1);
  for (size_t i = 0; i < n; i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) usage();
    raw.data[raw.length++] = (unsigned char)(hi * 16 + lo);
  }
  return raw;
}

/* Builds the credential from the --auth text; main checks the result for NULL. For
   "unix:box:1000:100:4,24" the name is box, uid 1000, gid 100 and the groups are 4 and 24. */
static AUTH *make_auth(const char *spec) {
  if (strcmp(spec, "none") == 0) return authnone_create();
  if (strcmp(spec, "unix") == 0) return authunix_create_default();
  if (strncmp(spec, "unix:", 5) != 0) usage();
  /* strtok writes terminators into its input, so it works on a copy and leaves argv intact. */
  char *copy = strdup(spec + 5);
  char *name = strtok(copy, ":");
  char *uid = strtok(NULL, ":");
  char *gid = strtok(NULL, ":");
  char *groups = strtok(NULL, ":");
  if (name == NULL || uid == NULL || gid == NULL) usage();
  uid_t gids[PEER_GIDS_MAX];
  int count = 0;
  /* strtok keeps a single hidden position, so splitting the groups by commas can start only once
     all colon fields have been taken. Groups past PEER_GIDS_MAX are dropped. */
  for (char *g = groups ? strtok(groups, ",") : NULL; g != NULL && count < (int)PEER_GIDS_MAX; g = strtok(NULL, ","))
    gids[count++] = (uid_t)strtoul(g, NULL, 0);
  return authunix_create(name, (uid_t)strtoul(uid, NULL, 0), (uid_t)strtoul(gid, NULL, 0), count, gids);
}

/* Fills in sin_addr only and leaves family and port to the caller. A dotted address is taken
   without a lookup; a name yields its first IPv4 address. Returns 1 on success, 0 on failure. */
static int resolve(const char *host, struct sockaddr_in *address) {
  if (inet_aton(host, &address->sin_addr) != 0) return 1;
  struct hostent *entry = gethostbyname(host);
  if (entry == NULL || entry->h_addrtype != AF_INET) return 0;
  memcpy(&address->sin_addr, entry->h_addr_list[0], sizeof address->sin_addr);
  return 1;
}

/* Returns NULL on failure with the reason in rpc_createerr, which main prints; the branches that
   fail before reaching the library set it themselves. The wait is the UDP retransmission interval
   and has no effect on TCP. */
static CLIENT *make_client(const char *host, unsigned long program, unsigned long version, const char *proto, int port,
                           struct timeval wait) {
  /* Port 0 means --port was not given, so the library asks rpcbind for the port. */
  if (port == 0) return clnt_create(host, program, version, proto);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  if (!resolve(host, &address)) {
    rpc_createerr.cf_stat = RPC_UNKNOWNHOST;
    return NULL;
  }
  /* RPC_ANYSOCK makes the library open the socket itself, and clnt_destroy then closes it. */
  int sock = RPC_ANYSOCK;
  if (strcmp(proto, "udp") == 0) return clntudp_create(&address, program, version, wait, &sock);
  if (strcmp(proto, "tcp") == 0) return clnttcp_create(&address, program, version, &sock, 0, 0);
  rpc_createerr.cf_stat = RPC_UNKNOWNPROTO;
  return NULL;
}

/* The monotonic clock has no fixed origin but does not jump when the system time is set, so only
   differences between two readings mean something. */
static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void print_error(CLIENT *client, enum clnt_stat status) {
  struct rpc_err error;
  clnt_geterr(client, &error);
  printf("ERROR stage=call status=%d", (int)status);
  /* The details in rpc_err share one union, so the status decides which member may be read. */
  switch (status) {
  case RPC_PROGVERSMISMATCH:
  case RPC_VERSMISMATCH:
    printf(" low=%lu high=%lu", (unsigned long)error.re_vers.low, (unsigned long)error.re_vers.high);
    break;
  case RPC_AUTHERROR:
    printf(" why=%d", (int)error.re_why);
    break;
  case RPC_CANTSEND:
  case RPC_CANTRECV:
  case RPC_SYSTEMERROR:
    printf(" errno=%d", error.re_errno);
    break;
  default:
    break;
  }
  printf(" text=%s\n", clnt_sperrno(status));
}

/* One call through rpcbind's PMAPPROC_CALLIT, over UDP to port 111. */
static int call_indirect(const char *host, unsigned long program, unsigned long version, unsigned long number,
                         xdrproc_t in, void *in_arg, xdrproc_t out, void *out_arg, enum result_kind kind,
                         struct timeval wait) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  if (!resolve(host, &address)) {
    printf("ERROR stage=create status=%d text=%s\n", (int)RPC_UNKNOWNHOST, clnt_sperrno(RPC_UNKNOWNHOST));
    return 2;
  }
  address.sin_port = htons(PMAPPORT);
  u_long port = 0;
  /* This call takes no CLIENT, so a failure is reported from the status alone, without the details
     print_error adds. The library stores the port the program answered from in port. */
  enum clnt_stat status = pmap_rmtcall(&address, program, version, number, in, in_arg, out, out_arg, wait, &port);
  if (status != RPC_SUCCESS) {
    printf("ERROR stage=call status=%d text=%s\n", (int)status, clnt_sperrno(status));
    return 1;
  }
  printf("OK port=%lu", (unsigned long)port);
  print_result(kind);
  free_results(kind);
  return 0;
}

int main(int argc, char **argv) {
  /* The program name and five required words make six. */
  if (argc < 6) usage();
  const char *host = argv[1];
  unsigned long program = strtoul(argv[2], NULL, 0);
  unsigned long version = strtoul(argv[3], NULL, 0);
  const char *proto = argv[4];
  const char *procedure = argv[5];

  const char *positional[2] = {NULL, NULL};
  int npositional = 0;
  const char *auth_spec = "none";
  struct raw_bytes raw = {NULL, 0};
  int have_raw = 0, port = 0, callit = 0;
  long count = 0;
  double limit = 60, total = 25;
  /* Negative means --retry was not given, which keeps 0 usable as a value. */
  long retry_ms = -1;
  for (int i = 6; i < argc; i++) {
    const char *a = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(a, "--callit") == 0) {
      callit = 1;
      continue;
    }
    /* Every option from here on takes a value, so this check keeps each argv[++i] below in range;
       --callit takes none and is handled earlier. A single dash is not an option, so ADD accepts
       -5. */
    if (strncmp(a, "--", 2) == 0 && value == NULL) usage();
    if (strcmp(a, "--auth") == 0)
      auth_spec = argv[++i];
    else if (strcmp(a, "--raw") == 0)
      raw = parse_hex(argv[++i]), have_raw = 1;
    else if (strcmp(a, "--port") == 0)
      port = atoi(argv[++i]);
    else if (strcmp(a, "--timeout") == 0)
      total = atof(argv[++i]);
    else if (strcmp(a, "--retry") == 0)
      retry_ms = atol(argv[++i]);
    else if (strcmp(a, "--count") == 0)
      count = atol(argv[++i]);
    else if (strcmp(a, "--seconds") == 0)
      limit = atof(argv[++i]);
    else if (strncmp(a, "--", 2) == 0 || npositional == 2)
      usage();
    else
      positional[npositional++] = a;
  }

  /* the arguments and the result filter of the procedure */
  unsigned long number;
  /* These defaults stand for procedures without arguments or results, including those given by
     number. */
  xdrproc_t in = (xdrproc_t)xdr_nothing, out = (xdrproc_t)xdr_nothing;
  void *in_arg = NULL;
  char *text = NULL;
  struct add_args add;
  u_int uint_arg = 0;
  void *out_arg = NULL;
  enum result_kind kind = R_VOID;
  if (strcmp(procedure, "null") == 0) {
    number = PEER_PROC_NULL;
  } else if (strcmp(procedure, "echo") == 0) {
    if (npositional != 1) usage();
    number = PEER_PROC_ECHO, text = (char *)positional[0];
    in = (xdrproc_t)xdr_text, in_arg = &text, out = (xdrproc_t)xdr_text, out_arg = &text_result, kind = R_TEXT;
  } else if (strcmp(procedure, "add") == 0) {
    if (npositional != 2) usage();
    number = PEER_PROC_ADD, add.a = (int)strtol(positional[0], NULL, 0), add.b = (int)strtol(positional[1], NULL, 0);
    in = (xdrproc_t)xdr_add_args, in_arg = &add, out = (xdrproc_t)xdr_int, out_arg = &int_result, kind = R_INT;
  } else if (strcmp(procedure, "delay") == 0 || strcmp(procedure, "count") == 0) {
    if (npositional != 1) usage();
    number = procedure[0] == 'd' ? PEER_PROC_DELAY : PEER_PROC_COUNT;
    uint_arg = (u_int)strtoul(positional[0], NULL, 0);
    in = (xdrproc_t)xdr_u_int, in_arg = &uint_arg, out = (xdrproc_t)xdr_u_int, out_arg = &uint_result, kind = R_UINT;
  } else if (strcmp(procedure, "syserr") == 0) {
    number = PEER_PROC_SYSERR;
  } else if (strcmp(procedure, "whoami") == 0) {
    number = PEER_PROC_WHOAMI, out = (xdrproc_t)xdr_whoami, out_arg = &who, kind = R_WHOAMI;
  } else {
    char *end;
    number = strtoul(procedure, &end, 0);
    if (*end != '\0') usage();
  }
  /* Only the arguments are replaced: the result filter stays, and a named procedure still needs
     its usual words, so echo with --raw must have a TEXT. */
  if (have_raw) in = (xdrproc_t)xdr_raw, in_arg = &raw;

  /* Splits the fraction into microseconds: 2.5 becomes 2 s and 500000 us. */
  struct timeval wait = {(long)total, (long)((total - (long)total) * 1e6)};
  if (callit) return call_indirect(host, program, version, number, in, in_arg, out, out_arg, kind, wait);
  struct timeval udp_wait = wait;
  /* 1500 ms becomes 1 s and 500000 us. Without --retry, a UDP client made for a given port has the
     total time-out as its interval. */
  if (retry_ms >= 0) udp_wait.tv_sec = retry_ms / 1000, udp_wait.tv_usec = (retry_ms % 1000) * 1000;
  CLIENT *client = make_client(host, program, version, proto, port, udp_wait);
  if (client == NULL) {
    printf("ERROR stage=create status=%d text=%s\n", (int)rpc_createerr.cf_stat, clnt_spcreateerror("create"));
    return 2;
  }
  /* clnt_create takes no interval, so a client made through rpcbind gets it here. */
  if (retry_ms >= 0 && strcmp(proto, "udp") == 0) {
    struct timeval retry = {retry_ms / 1000, (retry_ms % 1000) * 1000};
    clnt_control(client, CLSET_RETRY_TIMEOUT, (char *)&retry);
  }
  /* A new client already holds a default credential; it is released before its pointer is
     overwritten. */
  auth_destroy(client->cl_auth);
  client->cl_auth = make_auth(auth_spec);
  if (client->cl_auth == NULL) {
    printf("ERROR stage=create status=%d text=cannot create the credential\n", (int)RPC_SYSTEMERROR);
    return 2;
  }

  long calls = count > 0 ? count : 1;
  long done = 0;
  double start = now_seconds(), elapsed = 0;
  enum clnt_stat status = RPC_SUCCESS;
  /* On failure done excludes the failed call, and the last success leaves its result in place for
     print_result. */
  for (; done < calls; done++) {
    free_results(kind);
    status = clnt_call(client, number, in, in_arg, out, out_arg, wait);
    if (status != RPC_SUCCESS) break;
    /* the clock is read every 256 calls only, to keep it out of the loop's cost */
    if ((done & 255) == 255 && now_seconds() - start > limit) {
      /* The break skips the loop's own increment. At the first check done is 255 after 256 calls,
         so this makes the count right. */
      done++;
      break;
    }
  }
  elapsed = now_seconds() - start;

  int rc = 0;
  if (status != RPC_SUCCESS) {
    print_error(client, status);
    rc = 1;
  } else {
    if (count > 0)
      printf("OK calls=%ld seconds=%.6f calls_per_second=%.1f", done, elapsed, elapsed > 0 ? done / elapsed : 0.0);
    else
      printf("OK");
    print_result(kind);
  }
  free_results(kind);
  /* clnt_destroy does not release the credential, so that goes first, while the client can still
     be read. */
  auth_destroy(client->cl_auth);
  clnt_destroy(client);
  free(raw.data);
  return rc;
}
