// clnt_broadcast: the portmapper's indirect call sent to every host of the
// local network at once, with the answers handed to the caller one by one.
//
// The call is encoded once and sent again after each wait; the waits grow
// from 4 to 14 seconds in steps of 2. Answers are taken from any host (that
// is the point of a broadcast); only those to our call that the called
// program accepted reach the caller.
#include "client/broadcast.hpp"

#include <cstring>

#include "client/handle.hpp"
#include "rpc/message.hpp"
#include "runtime/report.hpp"
#include "runtime/socket_error.hpp"
#include "runtime/xid.hpp"
#include "tolvar/pmap.h"

using namespace tolvar;
using namespace tolvar::client;

namespace tolvar::client {
uint32_t broadcast_wait_unit_ms = 1000;
}

namespace {

constexpr uint32_t receive_size = 8800;
constexpr uint32_t send_size = 1400;
constexpr uint32_t first_wait = 4;
constexpr uint32_t wait_step = 2;
constexpr uint32_t last_wait = 14;

// What one broadcast holds, given back however it ends.
struct broadcast_resources {
  auth_handle *auth = nullptr;
  char *in = nullptr;
  char *out = nullptr;
  SOCKET sock = INVALID_SOCKET;
  broadcast_resources() = default;
  broadcast_resources(const broadcast_resources &) = delete;
  broadcast_resources &operator=(const broadcast_resources &) = delete;
  ~broadcast_resources() {
    if (sock != INVALID_SOCKET) os::closesocket(sock);
    if (auth) auth->ops->destroy(auth);
    os::free(in);
    os::free(out);
  }
};

rpc_status failure(const char *report, rpc_status status) {
  rpc_report(report);
  return status;
}

// Encodes the indirect call behind the call header of transaction xid;
// answers its length, 0 when it does not encode.
uint32_t encode_call(char *buffer, uint32_t xid, auth_handle *auth, call_args *call) {
  rpc_msg message;
  std::memset(&message, 0, sizeof message);
  message.xid = xid;
  message.mtype = CALL;
  message.call.rpcvers = 2;
  message.call.prog = PMAPPROG;
  message.call.vers = PMAPVERS;
  message.call.proc = PMAPPROC_CALLIT;
  message.call.cred = auth->cred;
  message.call.verf = auth->verf;
  xdr_stream out;
  xdrmem_create(&out, buffer, send_size, XDR_OP_ENCODE);
  const bool encoded = xdr_call_message(&out, &message) && xdr_rmtcall_args(&out, call);
  const uint32_t length = out.ops->get_pos(&out);
  if (out.ops->destroy) out.ops->destroy(&out);
  return encoded ? length : 0;
}

// Decodes one datagram that carries our call's id and, when the called
// program accepted the call, hands its results to the caller with the
// sender's address carrying the called program's port. The results are
// released afterwards in any case. Answers true when the caller has had
// enough.
bool take_answer(char *datagram, int length, sockaddr_in from, xdr_proc xdr_results, void *results,
                 broadcast_each_fn each_result) {
  uint32_t port = 0;
  call_result answer{&port, 0, results, xdr_results};
  rpc_msg reply;
  prepare_reply(&reply, reinterpret_cast<xdr_proc>(xdr_rmtcallres), &answer);
  xdr_stream in;
  xdrmem_create(&in, datagram, static_cast<uint32_t>(length), XDR_OP_DECODE);
  bool done = false;
  if (xdr_replymsg(&in, &reply) && reply.reply.stat == MSG_ACCEPTED && reply.reply.accepted.stat == SUCCESS) {
    from.sin_port = os::htons(static_cast<uint16_t>(port & 0xFFFFu));
    done = each_result(results, &from) != 0;
  }
  release_reply(&reply);
  free_results(&in, xdr_results, results);
  if (in.ops->destroy) in.ops->destroy(&in);
  return done;
}

// The transaction id of a datagram, as it stands in the first word.
uint32_t xid_of(const char *datagram) {
  uint32_t word;
  std::memcpy(&word, datagram, sizeof word);
  return os::ntohl(word);
}

} // namespace

TOLVAR_API rpc_status clnt_broadcast(uint32_t program, uint32_t version, uint32_t procedure, xdr_proc xdr_args,
                                     void *args, xdr_proc xdr_results, void *results, broadcast_each_fn each_result) {
  if (!rpc_current_task) return failure("Cannot create socket for broadcast rpc", RPC_STAT_CANT_SEND);
  broadcast_resources r;
  // authunix_create_default has said why
  r.auth = authunix_create_default();
  if (!r.auth) return RPC_STAT_AUTH_ERROR;
  r.in = static_cast<char *>(os::calloc(1, receive_size));
  r.out = static_cast<char *>(os::calloc(1, send_size));
  if (!r.in || !r.out) {
    qk_errorMsg("Out of memory", "Broadcast failed");
    return RPC_STAT_SYSTEM_ERROR;
  }
  r.sock = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (r.sock == INVALID_SOCKET) return failure("Cannot create socket for broadcast rpc", RPC_STAT_CANT_SEND);
  const int32_t on = 1;
  if (os::setsockopt(r.sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on) != 0)
    return failure("Cannot set socket option SO_BROADCAST", RPC_STAT_CANT_SEND);
  // A readiness that turns out to be nothing must not leave the receive
  // waiting without a time limit.
  u_long non_blocking = 1;
  os::ioctlsocket(r.sock, FIONBIO, &non_blocking);

  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = os::htons(PMAPPORT);
  to.sin_addr.s_addr = os::htonl(0xFFFFFFFFu);

  const uint32_t xid = rpc_next_xid();
  call_args call{program, version, procedure, 0, args, xdr_args};
  const uint32_t length = encode_call(r.out, xid, r.auth, &call);
  if (length == 0) return RPC_STAT_CANT_ENCODE_ARGS;

  for (uint32_t units = first_wait; units <= last_wait; units += wait_step) {
    bool cancelled;
    const int sent = cancellable(&cancelled, [&] {
      return os::sendto(r.sock, r.out, static_cast<int>(length), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    });
    if (cancelled) return RPC_STAT_INTERRUPTED;
    if (sent != static_cast<int>(length)) return failure("Cannot send broadcast packet", RPC_STAT_CANT_SEND);
    if (!each_result) return RPC_STAT_SUCCESS;

    // The cycle ends at one deadline: datagrams that are not answers,
    // however many come, never stretch it.
    const int64_t cycle_ms = int64_t{units} * broadcast_wait_unit_ms;
    stopwatch clock;
    for (;;) {
      const int64_t left = cycle_ms - clock.elapsed();
      if (left <= 0) break;
      const int ready = wait_readable(r.sock, wait_of(left), &cancelled);
      if (cancelled) return RPC_STAT_INTERRUPTED;
      if (ready == 0) break;
      if (ready == SOCKET_ERROR) {
        const int error = os::WSAGetLastError();
        set_program_errno(error);
        if (error == os::WSAEINTR) continue;
        return failure("Broadcast select problem", RPC_STAT_CANT_RECV);
      }
      sockaddr_in from;
      int received;
      do {
        int from_length = sizeof from;
        std::memset(&from, 0, sizeof from);
        received = cancellable(&cancelled, [&] {
          return os::recvfrom(r.sock, r.in, static_cast<int>(receive_size), 0, reinterpret_cast<sockaddr *>(&from),
                              &from_length);
        });
        if (cancelled) return RPC_STAT_INTERRUPTED;
      } while (received == SOCKET_ERROR && os::WSAGetLastError() == os::WSAEINTR);
      if (received == SOCKET_ERROR) {
        if (os::WSAGetLastError() == os::WSAEWOULDBLOCK) continue;
        return failure("Cannot receive reply to broadcast", RPC_STAT_CANT_RECV);
      }
      // Stray datagrams and answers to other calls are passed over.
      if (received < 4 || xid_of(r.in) != xid) continue;
      if (take_answer(r.in, received, from, xdr_results, results, each_result)) return RPC_STAT_SUCCESS;
    }
  }
  return RPC_STAT_TIMED_OUT;
}
