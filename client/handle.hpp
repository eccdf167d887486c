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

// The error number a creation records when memory runs out. The transports
// differ here on purpose, and programs may test the number, so leave them
// different: UDP records the C runtime's error number of the failed
// allocation, TCP the socket error WSAENOBUFS.
enum class out_of_memory_number { c_runtime, no_buffers };

// The first steps of every creation. Checks the address and socket pointers
// (null: a report, RPC_STAT_SYSTEM_ERROR with WSAEINVAL), then allocates the
// handle and a zeroed transport block of block_size bytes, which
// client->transport points at (either fails: a report,
// RPC_STAT_SYSTEM_ERROR with the number no_memory chooses). Null on failure.
rpc_client *begin_create(const sockaddr_in *server_address, const SOCKET *sock, size_t block_size,
                         out_of_memory_number no_memory);

// Gives up a creation after begin_create: a socket that the creation made
// is closed, and the caller's *sock says it is gone, so that nobody holds a
// closed socket; then the transport block and the handle are freed. Null.
template <typename Data> rpc_client *abandon_create(rpc_client *client, SOCKET *sock) {
  auto *data = static_cast<Data *>(client->transport);
  if (data->close_on_destroy) {
    os::closesocket(data->sock);
    *sock = INVALID_SOCKET;
  }
  os::free(data);
  os::free(client);
  return nullptr;
}

// Asks the portmapper for the port of program and version on protocol when
// the address carries none, and stores it there: false when the portmapper
// gives none (pmap_getport recorded why).
bool find_server_port(sockaddr_in *server_address, uint32_t program, uint32_t version, uint32_t protocol);

// Encodes the call header that every call of a new handle starts with (a
// fresh transaction id, CALL, the RPC version, program and version) into
// the size bytes at buffer; *length is its length. False when it does not
// fit.
bool encode_call_header(uint8_t *buffer, uint32_t size, uint32_t program, uint32_t version, uint32_t *length);

inline bool is_zero(const timeval &t) { return t.tv_sec == 0 && t.tv_usec == 0; }

// A time-out in whole milliseconds, rounded up; a negative one is 0.
inline int64_t milliseconds_of(const timeval &t) {
  const int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + (static_cast<int64_t>(t.tv_usec) + 999) / 1000;
  return ms > 0 ? ms : 0;
}

// The wait for select of a span in milliseconds, at most a day at a time so
// that a stopwatch reads the wrapping tick count often enough.
inline timeval wait_of(int64_t ms) {
  if (ms > 86400000) ms = 86400000;
  timeval t;
  t.tv_sec = static_cast<decltype(t.tv_sec)>(ms / 1000);
  t.tv_usec = static_cast<decltype(t.tv_usec)>(ms % 1000 * 1000);
  return t;
}

// Time since its start on the monotonic tick count, in milliseconds; it
// follows the count across its wrap as long as it is read once a day.
class stopwatch {
public:
  stopwatch() : last_(os::GetTickCount()) {}
  int64_t elapsed() {
    const uint32_t now = os::GetTickCount();
    elapsed_ += static_cast<uint32_t>(now - last_);
    last_ = now;
    return elapsed_;
  }

private:
  uint32_t last_;
  int64_t elapsed_ = 0;
};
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

// The handle operations that differ between the transports only in the
// type of the transport block (Data) and in which of its streams serves the
// handle (stream). A handle without a block is left alone.
template <typename Data, xdr_stream Data::*stream> struct transport_ops {
  static Data *data(rpc_client *client) { return client ? static_cast<Data *>(client->transport) : nullptr; }

  static void abort(rpc_client *) {}

  static void geterr(rpc_client *client, rpc_error *error) {
    if (Data *d = data(client); d && error) *error = d->error;
  }

  static int32_t freeres(rpc_client *client, xdr_proc results_filter, void *results) {
    Data *d = data(client);
    return d ? free_results(&(d->*stream), results_filter, results) : 0;
  }

  static void destroy(rpc_client *client) {
    if (Data *d = data(client)) release_handle(client, d->sock, d->close_on_destroy, &(d->*stream));
  }
};

} // namespace tolvar::client
