/* Tolvar in a process that also holds libtirpc, which defines many of the
 * same names: linked before Tolvar, after it, or loading Tolvar as a
 * plug-in. Whatever the order, Tolvar's calls to its own names must stay in
 * Tolvar: a server and a client made through Tolvar are Tolvar's, and a
 * reply decoded by its filters (xdr_pmap calls xdr_u_long, whose libtirpc
 * namesake writes 8 bytes) lands in exactly the bytes it should.
 *
 *   mixed_process LIBRARY OWNER
 *
 * LIBRARY is libtolvar32.so's path, opened (or found already loaded) with
 * dlopen; OWNER names the library that must serve this program's own call
 * of authnone_create, which shows the lookup order the test was built
 * with: "tirpc" or "tolvar32". Exits 0 when every check holds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tolvar/rpc.h>

#define PROGRAM 0x20000777u

/* Tolvar's functions, taken from the library itself. */
#define TOLVAR_FUNCTIONS(X)                                                                                            \
  X(RPCInit)                                                                                                           \
  X(RPCExit)                                                                                                           \
  X(svcudp_create)                                                                                                     \
  X(svctcp_create)                                                                                                     \
  X(svc_register)                                                                                                      \
  X(svc_run)                                                                                                           \
  X(svc_sendreply)                                                                                                     \
  X(svcerr_noproc)                                                                                                     \
  X(clnt_create)                                                                                                       \
  X(clnt_call)                                                                                                         \
  X(clnt_destroy)                                                                                                      \
  X(clnt_sperror)                                                                                                      \
  X(clnt_spcreateerror)                                                                                                \
  X(xdr_void)                                                                                                          \
  X(xdr_pmap)
#define DECLARE(name) __typeof__(name) *name;
static struct { TOLVAR_FUNCTIONS(DECLARE) } tv;

static int failures;
static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "mixed_process: FAIL: %s\n", what);
    ++failures;
  }
}

/* Whether an address lies in a file whose name contains part. */
static int lies_in(const void *address, const char *part) {
  Dl_info info;
  return dladdr(address, &info) && info.dli_fname && strstr(info.dli_fname, part);
}

static const pmap sent = {0x01020304u, 5, 17, 0x0A0B0C0Du};

static void dispatch(svc_request *request, xprt_handle *xprt) {
  if (request->req_procedure == 0) {
    tv.svc_sendreply(xprt, (xdr_proc)tv.xdr_void, NULL);
  } else if (request->req_procedure == 1) {
    pmap reply = sent;
    tv.svc_sendreply(xprt, (xdr_proc)tv.xdr_pmap, &reply);
  } else {
    tv.svcerr_noproc(xprt);
  }
}

/* The child: serves over UDP and TCP, registered here only, until killed. */
static void serve(int ports_out) {
  /* ends with the parent, however the parent ends */
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  alarm(120);
  if (!tv.RPCInit(0)) _exit(2);
  xprt_handle *udp = tv.svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = tv.svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp || !tv.svc_register(udp, PROGRAM, 1, dispatch, 0) || !tv.svc_register(tcp, PROGRAM, 1, dispatch, 0))
    _exit(3);
  unsigned ports[2] = {udp->xp_local_port, tcp->xp_local_port};
  if (write(ports_out, ports, sizeof ports) != (ssize_t)sizeof ports) _exit(4);
  close(ports_out);
  tv.svc_run();
  _exit(0);
}

static void call_over(const char *protocol, unsigned port) {
  char host[32];
  snprintf(host, sizeof host, "127.0.0.1.%u", port);
  rpc_client *client = tv.clnt_create(host, PROGRAM, 1, protocol);
  if (!client) {
    fprintf(stderr, "mixed_process: %s\n", tv.clnt_spcreateerror(host));
    check(0, protocol);
    return;
  }
  check(lies_in(client->ops, "libtolvar32"), "the client handle is Tolvar's");
  struct {
    pmap map;
    uint32_t guard;
  } result;
  memset(&result, 0, sizeof result);
  result.guard = 0xFEEDF00Du;
  struct timeval timeout = {10, 0};
  rpc_status status = tv.clnt_call(client, 1, (xdr_proc)tv.xdr_void, NULL, (xdr_proc)tv.xdr_pmap, &result, timeout);
  if (status != RPC_STAT_SUCCESS) fprintf(stderr, "%s\n", tv.clnt_sperror(client, "mixed_process"));
  check(status == RPC_STAT_SUCCESS, "the call succeeds");
  check(memcmp(&result.map, &sent, sizeof sent) == 0, "the reply decodes to what was sent");
  check(result.guard == 0xFEEDF00Du, "the bytes after the result are untouched");
  tv.clnt_destroy(client);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY tirpc|tolvar32\n", argv[0]);
    return 2;
  }
  alarm(120);
  /* this program's own call goes wherever its link order sends it */
  auth_handle *(*own_authnone)(void) = authnone_create;
  check(lies_in((const void *)own_authnone, argv[2]), "the program's authnone_create comes from the expected library");

  void *library = dlopen(argv[1], RTLD_NOW);
  if (!library) {
    fprintf(stderr, "mixed_process: %s\n", dlerror());
    return 1;
  }
#define LOOK_UP(name)                                                                                                  \
  *(void **)&tv.name = dlsym(library, #name);                                                                          \
  if (!tv.name || !lies_in((const void *)tv.name, "libtolvar32")) {                                                    \
    fprintf(stderr, "mixed_process: %s not found in Tolvar\n", #name);                                                 \
    return 1;                                                                                                          \
  }
  TOLVAR_FUNCTIONS(LOOK_UP)

  int ports_pipe[2];
  if (pipe(ports_pipe) != 0) return 1;
  pid_t server = fork();
  if (server < 0) return 1;
  if (server == 0) {
    close(ports_pipe[0]);
    serve(ports_pipe[1]);
  }
  close(ports_pipe[1]);
  unsigned ports[2] = {0, 0};
  ssize_t got = read(ports_pipe[0], ports, sizeof ports);
  close(ports_pipe[0]);
  if (got == (ssize_t)sizeof ports && tv.RPCInit(0)) {
    call_over("udp", ports[0]);
    call_over("tcp", ports[1]);
    tv.RPCExit();
  } else {
    check(0, "the server starts");
  }
  kill(server, SIGTERM);
  int status;
  waitpid(server, &status, 0);
  if (failures == 0) printf("mixed_process: ok (%s first)\n", argv[2]);
  return failures ? 1 : 0;
}
