// Request dispatch: receive, authenticate, find the service and run its
// routine, for every ready socket of a set; in the multithreaded mode each
// matched call runs on a thread of its own.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "tolvar/control.h"
#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/lock.hpp"
#include "runtime/report.hpp"
#include "runtime/task.hpp"
#include "server/auth.hpp"
#include "server/dispatch.hpp"
#include "server/interrupt.hpp"
#include "server/lent_transports.hpp"
#include "server/registry.hpp"
#include "server/request_threads.hpp"
#include "server/socket_set.hpp"
#include "server/tcp.hpp"
#include "server/transport.hpp"
#include "server/window_serving.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

// A call handed to a request thread. The dispatch step's storage is gone
// once the call is handed over, so the job carries its own copies of the
// credential areas, and its request points there.
struct threaded_job {
  svc_request request;
  xprt_handle *xprt;
  svc_dispatch_fn dispatch;
  char cred[MAX_AUTH_BYTES];
  decoded_credential decoded;
};

enum { finished = 1, handed_over = 2 };

int dispatch_request(xprt_handle *xprt, bool threaded);

// Gives a lent transport back to the loop. A dead one is taken back for
// good and destroyed. A live one returns in one hold of the lock (the loop
// may serve a buffered connection's unsent replies, or end it, once its
// socket is back) and is hooked again for window-message serving. The loop
// is woken when the lent list says it must be.
void give_back(xprt_handle *xprt, SOCKET socket, bool dead) {
  bool wake;
  {
    library_lock lock;
    wake = take_back_transport(xprt, dead);
    if (!dead) {
      lend_connection(xprt, false);
      svc_fd_set(socket, nullptr);
      hook_returned_connection(xprt);
    }
  }
  if (dead) svc_destroy(xprt);
  count_transport_on_thread(false);
  if (wake) wake_loop();
}

void serve_job(void *argument) {
  auto *job = static_cast<threaded_job *>(argument);
  xprt_handle *xprt = job->xprt;
  SOCKET socket = xprt->xp_socket;
  job->dispatch(&job->request, xprt);
  xprt_state state;
  while ((state = svc_stat(xprt)) == XPRT_MORE_REQUESTS) dispatch_request(xprt, false);
  give_back(xprt, socket, state == XPRT_DEAD);
  os::free(job);
}

void copy_credentials(threaded_job *job, const svc_request *request) {
  uint32_t length = request->req_cred.length;
  if (length > MAX_AUTH_BYTES) length = MAX_AUTH_BYTES;
  if (request->req_cred.body) std::memcpy(job->cred, request->req_cred.body, length);
  job->request.req_cred.body = job->cred;
  std::memcpy(job->decoded.bytes, request->req_decoded_cred, MAX_AUTH_BYTES);
  job->request.req_decoded_cred = job->decoded.bytes;
  if (request->req_cred.flavor == AUTH_UNIX) {
    // the decoded record points into its own area: point it into the copy
    job->decoded.unix_cred.parms.machinename = job->decoded.unix_cred.machinename;
    job->decoded.unix_cred.parms.gids = job->decoded.unix_cred.gids;
  }
}

// A UDP call runs on its thread with a view of its own (its datagram, its
// sender, its reply): the transport stays in service meanwhile.
void serve_datagram_job(void *argument) {
  auto *job = static_cast<threaded_job *>(argument);
  job->dispatch(&job->request, job->xprt);
  release_udp_call_view(job->xprt);
  os::free(job);
}

void report_no_thread() {
  // the thread id of a start that failed
  const int thread_id = 0;
  char text[96];
  std::snprintf(text, sizeof text, "%s ecode=%d", "svc_mt_dispatch error: qk_create_thread", thread_id);
  tolvar::rpc_report(text);
}

int dispatch_datagram_on_thread(threaded_job *job, xprt_handle *xprt) {
  xprt_handle *view = udp_call_view(xprt);
  if (!view) {
    tolvar::rpc_report("svc_mt_dispatch error: malloc");
    os::free(job);
    return finished;
  }
  job->xprt = job->request.req_xprt = view;
  if (run_on_request_thread(serve_datagram_job, job)) return finished;
  report_no_thread();
  release_udp_call_view(view);
  os::free(job);
  return finished;
}

// When no thread can be started the call is dropped and the transport goes
// back into service, rather than staying out of the set for good.
int dispatch_on_thread(svc_request *request, xprt_handle *xprt, svc_dispatch_fn dispatch) {
  auto *job = static_cast<threaded_job *>(os::malloc(sizeof(threaded_job)));
  if (!job) {
    tolvar::rpc_report("svc_mt_dispatch error: malloc");
    return finished;
  }
  job->request = *request;
  job->xprt = xprt;
  job->dispatch = dispatch;
  copy_credentials(job, request);
  if (is_udp_transport(xprt)) return dispatch_datagram_on_thread(job, xprt);
  SOCKET socket = xprt->xp_socket;
  {
    library_lock lock;
    svc_fd_clr(socket, nullptr);
    lend_connection(xprt, true);
    lend_transport(xprt);
  }
  count_transport_on_thread(true);
  if (run_on_request_thread(serve_job, job)) return handed_over;
  report_no_thread();
  os::free(job);
  give_back(xprt, socket, false);
  return finished;
}

int dispatch_request(xprt_handle *xprt, bool threaded) {
  call_storage call;
  call.message.call.cred.body = call.cred;
  call.message.call.verf.body = call.verf;
  svc_request request;
  request.req_decoded_cred = call.decoded.bytes;
  if (!xprt->xp_optab->xp_recv(xprt, &call.message)) return finished;
  request.req_xprt = xprt;
  request.req_program = call.message.call.prog;
  request.req_version = call.message.call.vers;
  request.req_procedure = call.message.call.proc;
  request.req_cred = call.message.call.cred;
  auth_stat why = authenticate(&request, &call.message);
  if (why != AUTH_OK) {
    svcerr_auth(xprt, why);
    return finished;
  }
  service_match match = find_service(request.req_program, request.req_version);
  if (match.dispatch) {
    if (threaded) return dispatch_on_thread(&request, xprt, match.dispatch);
    match.dispatch(&request, xprt);
  } else if (match.program_found) {
    svcerr_progvers(xprt, match.low, match.high);
  } else {
    svcerr_noprog(xprt);
  }
  return finished;
}

} // namespace

} // namespace tolvar::server

using namespace tolvar::server;

void svc_getreqset(socket_set *set) {
  bool threaded = tolvar::rpc_multithreaded_mode();
  rpc_task *task = tolvar::rpc_current_task;
  if (!task) return;
  SOCKET interrupt = svc_mt_getsocket();
  if (interrupt != INVALID_SOCKET && svc_fd_isset(interrupt, set)) {
    svc_fd_clr(interrupt, set);
    if (svc_fd_count(set) == 0) return;
  }
  ++task->poll_depth;
  int32_t count = svc_fd_count(set);
  for (int32_t i = 0; i < count; ++i) {
    SOCKET socket = svc_fd_getsocket(set, i);
    if (socket == INVALID_SOCKET) continue;
    xprt_handle *xprt = xprt_get_by_socket(socket);
    if (!xprt) continue;
    // a listener is never handed over nor dead
    if (is_listener(xprt)) {
      dispatch_request(xprt, threaded);
      accept_pending(xprt);
      continue;
    }
    while (dispatch_request(xprt, threaded) != handed_over) {
      xprt_state state = svc_stat(xprt);
      if (state == XPRT_DEAD) {
        svc_destroy(xprt);
        break;
      }
      if (state != XPRT_MORE_REQUESTS) break;
    }
  }
  --task->poll_depth;
}
