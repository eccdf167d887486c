// What the UDP and TCP client transports share: the cancellable wait around
// their blocking socket calls, the creation errors, and the pieces of the
// handle operations that are the same for both.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "tolvar/client.h"

namespace tolvar::client {

// The error that operations on a null handle report.
extern const rpc_error invalid_client_error;

// Runs one blocking socket call so that RPCCancelBlockingCall can end it:
// clears the task's cancel count and raises its blocking depth around the
// call. *cancelled tells whether a cancel arrived meanwhile (the count is
// cleared again then), whatever the call answered. Without a task the call
// just runs. The counters are the process's; they are updated atomically
// so that client calls on several threads do not corrupt them.
template <typename Call> inline auto cancellable(bool *cancelled, Call call) {
  rpc_task *task = rpc_current_task;
  if (!task) {
    *cancelled = false;
    return call();
  }
  std::atomic_ref<int32_t> depth(task->blocking_depth);
  std::atomic_ref<int32_t> cancels(task->cancel_count);
  cancels.store(0, std::memory_order_relaxed);
  depth.fetch_add(1, std::memory_order_relaxed);
  auto result = call();
  depth.fetch_sub(1, std::memory_order_relaxed);
  *cancelled = cancels.exchange(0, std::memory_order_relaxed) != 0;
  return result;
}

// Waits, cancellably, until sock is readable or timeout has passed;
// answers select's result (1 ready, 0 time-out, SOCKET_ERROR).
int wait_readable(SOCKET sock, const timeval &timeout, bool *cancelled);

// Records a failed creation: status and the socket (or C runtime) error.
void set_createerr(rpc_status status, int32_t error_number);
// The reports of a creation given a null address or socket pointer, and of
// one that ran out of memory.
void report_bad_argument();
void report_out_of_memory();

inline bool is_zero(const timeval &t) { return t.tv_sec == 0 && t.tv_usec == 0; }
inline bool is_less(const timeval &a, const timeval &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// Checks the verifier of a decoded reply whose status mapped to success
// (refused: RPC_STAT_AUTH_ERROR, why 106) and releases the verifier's body.
// Only for replies whose accepted arm was decoded.
void check_verifier(auth_handle *auth, opaque_auth *verifier, rpc_error *error);
// Releases what decoding the accepted arm of a reply allocated (the
// verifier's body), whatever the outcome of the decode.
void release_reply(rpc_msg *reply);
// Prepares a reply record for decoding: a null verifier and the results,
// which decode together with the reply when a filter is given.
void prepare_reply(rpc_msg *reply, xdr_proc results_filter, void *results);

// The control requests both transports answer alike; false when the request
// is not one of them.
bool common_control(uint32_t request, void *info, const sockaddr_in &server, SOCKET sock, int32_t *answer);

// Runs a results filter in free mode over results, through stream.
int32_t free_results(xdr_stream *stream, xdr_proc results_filter, void *results);

// Ends a handle: closes its socket if it made it, destroys its stream, then
// frees the transport block and the handle.
void release_handle(rpc_client *client, SOCKET sock, bool close_socket, xdr_stream *stream);

} // namespace tolvar::client
