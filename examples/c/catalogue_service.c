/*
 * Serves the catalogue program over UDP and TCP. Setup registers one dispatch routine on both
 * transports; for ECHO and TOTAL that routine decodes a reading, prints it, replies with the
 * reading or its sum, and then releases it. A replacement routine has to be set before setup runs,
 * because setup hands over the pointer when it registers. Cleanup relies on a flag that setup
 * stores once both registrations have succeeded.
 */
#include "catalogue_service.h"

#include <string.h>

void catalogue_print(FILE *out, const catalogue_reading *reading) {
  fprintf(out, "name=%s values=[", reading->name ? reading->name : "");
  for (uint32_t i = 0; i < reading->value_count; ++i) fprintf(out, "%s%d", i ? "," : "", (int)reading->values[i]);
  fprintf(out, "] tags=[");
  for (const catalogue_tag *tag = reading->tags; tag; tag = tag->next)
    fprintf(out, "%s%s", tag == reading->tags ? "" : ",", tag->text ? tag->text : "");
  fprintf(out, "]");
}

/* A null string counts as equal to an empty one. */
static int same_text(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

int catalogue_equal(const catalogue_reading *a, const catalogue_reading *b) {
  if (!same_text(a->name, b->name) || a->value_count != b->value_count) return 0;
  for (uint32_t i = 0; i < a->value_count; ++i)
    if (a->values[i] != b->values[i]) return 0;
  const catalogue_tag *x = a->tags, *y = b->tags;
  for (; x && y; x = x->next, y = y->next)
    if (!same_text(x->text, y->text)) return 0;
  /* Both are null only if the lists ended together; a list that is merely the start of the other
     is unequal. */
  return x == NULL && y == NULL;
}

void catalogue_dispatch(svc_request *request, xprt_handle *xprt) {
  switch (request->req_procedure) {
  case CATALOGUE_NULL:
    svc_sendreply(xprt, (xdr_proc)xdr_void, NULL);
    return;
  case CATALOGUE_ECHO:
  case CATALOGUE_TOTAL:
    break;
  default:
    svcerr_noproc(xprt);
    return;
  }
  catalogue_reading reading;
  /* Null pointers make the decoder allocate, and after a failed decode they mark what there is
     nothing to free for. */
  memset(&reading, 0, sizeof reading);
  if (!svc_getargs(xprt, (xdr_proc)xdr_catalogue_reading, &reading)) {
    svcerr_decode(xprt);
    /* a decode that failed half-way may have allocated some of it */
    svc_freeargs(xprt, (xdr_proc)xdr_catalogue_reading, &reading);
    return;
  }
  printf("server: %s ", request->req_procedure == CATALOGUE_ECHO ? "ECHO" : "TOTAL");
  catalogue_print(stdout, &reading);
  if (request->req_procedure == CATALOGUE_ECHO) {
    printf("\n");
    svc_sendreply(xprt, (xdr_proc)xdr_catalogue_reading, &reading);
  } else {
    uint32_t sum = 0; /* unsigned: wraps instead of overflowing */
    for (uint32_t i = 0; i < reading.value_count; ++i) sum += (uint32_t)reading.values[i];
    /* For example, 2147483647 + 1 is 2147483648 in sum and goes out as -2147483648. */
    int32_t total = (int32_t)sum;
    printf(" -> %d\n", (int)total);
    svc_sendreply(xprt, (xdr_proc)xdr_int, &total);
  }
  fflush(stdout);
  /* Has to follow the reply, since ECHO encodes its answer from this memory. */
  svc_freeargs(xprt, (xdr_proc)xdr_catalogue_reading, &reading);
}

static int registered_with_portmapper;
static svc_dispatch_fn served_by = catalogue_dispatch;

void catalogue_set_dispatch(svc_dispatch_fn dispatch) { served_by = dispatch; }

int catalogue_serve_setup(int use_portmapper) {
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  if (!udp || !tcp) {
    fprintf(stderr, "server: cannot make the transports\n");
    return 0;
  }
  /* protocol 0 registers here only; 17 and 6 also tell the portmapper */
  if (!svc_register(udp, CATALOGUE_PROGRAM, CATALOGUE_VERSION, served_by, use_portmapper ? 17 : 0) ||
      !svc_register(tcp, CATALOGUE_PROGRAM, CATALOGUE_VERSION, served_by, use_portmapper ? 6 : 0)) {
    fprintf(stderr, "server: cannot register the program%s\n", use_portmapper ? " with the portmapper" : "");
    return 0;
  }
  /* Reached only after both registrations succeeded; catalogue_serve_cleanup reads it to decide
     whether to unregister. */
  registered_with_portmapper = use_portmapper;
  printf("udp port %u\ntcp port %u\n", (unsigned)udp->xp_local_port, (unsigned)tcp->xp_local_port);
  fflush(stdout);
  return 1;
}

void catalogue_serve_cleanup(void) {
  /* svc_unregister also asks the portmapper to drop the program's mappings,
   * which, after a local-only registration, may be another server's */
  if (registered_with_portmapper) svc_unregister(CATALOGUE_PROGRAM, CATALOGUE_VERSION);
}
