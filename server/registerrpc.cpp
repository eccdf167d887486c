// Single-routine services (registerrpc): procedures registered one at a
// time, each a routine from decoded arguments to results, served over one
// UDP transport that the first registration makes and registered with the
// portmapper. One dispatch routine serves every program and version
// registered this way.
#include <atomic>
#include <cstddef>
#include <cstring>

#include "tolvar/client.h"
#include "tolvar/pmap.h"
#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/report.hpp"

namespace os = tolvar::os;

namespace {

struct procedure_entry {
  procedure_entry *next;
  uint32_t prog;
  uint32_t vers;
  uint32_t proc;
  registerrpc_fn routine;
  xdr_proc xdr_args;
  xdr_proc xdr_results;
};

// Entries are only ever added, newest first, and published whole, so a
// dispatch on a request thread reads a consistent list without a lock.
std::atomic<procedure_entry *> procedures{nullptr};
std::atomic<xprt_handle *> transport{nullptr};

const procedure_entry *find(uint32_t prog, uint32_t vers, uint32_t proc) {
  for (const procedure_entry *e = procedures.load(std::memory_order_acquire); e; e = e->next)
    if (e->prog == prog && e->vers == vers && e->proc == proc) return e;
  return nullptr;
}

bool pair_registered(uint32_t prog, uint32_t vers) {
  for (const procedure_entry *e = procedures.load(std::memory_order_acquire); e; e = e->next)
    if (e->prog == prog && e->vers == vers) return true;
  return false;
}

// Where the arguments of one call are decoded: as much as the transport's
// datagram can carry, aligned for any object, on the stack of the thread
// that serves the call so that request threads never share it.
union argument_area {
  std::max_align_t align;
  char bytes[UDPMSGSIZE];
};

void dispatch(svc_request *request, xprt_handle *xprt) {
  if (request->req_procedure == 0) {
    svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_void), nullptr);
    return;
  }
  const procedure_entry *entry = find(request->req_program, request->req_version, request->req_procedure);
  if (!entry) {
    svcerr_noproc(xprt);
    return;
  }
  argument_area arguments;
  std::memset(&arguments, 0, sizeof arguments);
  if (svc_getargs(xprt, entry->xdr_args, arguments.bytes)) {
    char *results = entry->routine(arguments.bytes);
    // A routine that answers null for a procedure with results sends no
    // reply at all; the caller's time-out tells it so.
    if (results || entry->xdr_results == reinterpret_cast<xdr_proc>(xdr_void))
      svc_sendreply(xprt, entry->xdr_results, results);
  } else {
    svcerr_decode(xprt);
  }
  // also after a decode that failed half way, which may have allocated
  svc_freeargs(xprt, entry->xdr_args, arguments.bytes);
}

xprt_handle *shared_transport() {
  xprt_handle *xprt = transport.load(std::memory_order_acquire);
  if (xprt) return xprt;
  xprt_handle *made = svcudp_create(INVALID_SOCKET);
  if (!made) return nullptr;
  if (transport.compare_exchange_strong(xprt, made, std::memory_order_acq_rel)) return made;
  svc_destroy(made);
  return xprt;
}

int32_t refuse(const char *text) {
  tolvar::rpc_report(text);
  return -1;
}

} // namespace

int32_t registerrpc(uint32_t program, uint32_t version, uint32_t procedure, registerrpc_fn routine, xdr_proc xdr_args,
                    xdr_proc xdr_results) {
  if (procedure == 0) return refuse("registerrpc: procedure 0 is answered by the library itself");
  if (!routine || !xdr_args || !xdr_results) return refuse("registerrpc: null argument");
  xprt_handle *xprt = shared_transport();
  if (!xprt) return refuse("registerrpc: cannot create the UDP transport");
  // The first procedure of a program and version registers the pair, taking
  // over any mapping an earlier server left with the portmapper.
  if (!pair_registered(program, version)) {
    pmap_unset(program, version);
    if (!svc_register(xprt, program, version, dispatch, IPPROTO_UDP))
      return refuse("registerrpc: cannot register the program");
  }
  auto *entry = static_cast<procedure_entry *>(os::calloc(1, sizeof(procedure_entry)));
  if (!entry) return refuse("registerrpc: out of memory");
  *entry = {procedures.load(std::memory_order_relaxed), program, version, procedure, routine, xdr_args, xdr_results};
  procedures.store(entry, std::memory_order_release);
  return 0;
}
