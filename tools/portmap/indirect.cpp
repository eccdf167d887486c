/*
 * Passes indirect calls on to local services over one datagram socket and relays their results to
 * the original callers. forward() sends a call under a fresh transaction id and remembers it in
 * pending_; receive() matches replies to those entries and has answer() build the reply under the
 * caller's own id. open() must succeed before either is used, and expire() has to be called
 * regularly to drop calls whose service stays silent. An entry leaves pending_ once, by reply or
 * by deadline, and its outcome is reported then.
 */
#include "indirect.hpp"

#include <algorithm>
#include <random>

#include "rpcb_xdr.hpp"
#include "system.hpp"

namespace portmap {

namespace {

// Room for a call or reply header with a full verifier, and the arguments
// or results an indirect call may carry.
constexpr uint32_t datagram_max = indirect_args_max + 512;
// Replies taken per readiness, so that a flood of them cannot keep the
// loop from its other sockets.
constexpr int replies_per_round = 64;

// Takes the value by copy because the filter needs an address, which a constant does not have.
bool put(xdr_stream *xdrs, uint32_t value) { return xdr_u_int(xdrs, &value); }

} // namespace

forwarder::~forwarder() {
  if (socket_ != INVALID_SOCKET) sys::close_socket(socket_);
}

bool forwarder::open(std::string *error) {
  socket_ = sys::open_bound(false, 0, true, error);
  std::random_device seed;
  // Ids start at a random number and go up by one per call.
  next_xid_ = seed();
  return socket_ != INVALID_SOCKET;
}

// A call that cannot be queued, encoded or sent is reported as failed at once and leaves no entry
// behind. The header is ten words, 40 bytes, ahead of the arguments.
void forwarder::forward(const indirect_call &call, const char *args, uint32_t length) {
  if (pending_.size() >= pending_limit) return outcome_(call, false);
  std::vector<char> buffer(datagram_max);
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer.data(), datagram_max, XDR_OP_ENCODE);
  uint32_t xid = next_xid_++;
  // The call goes on with no credential of the caller's: a remote caller
  // must not reach a local service as if it called from this machine.
  bool encoded = put(&xdrs, xid) && put(&xdrs, 0) && put(&xdrs, 2) && put(&xdrs, call.program) &&
                 put(&xdrs, call.program_version) && put(&xdrs, call.procedure) && put(&xdrs, 0) && put(&xdrs, 0) &&
                 put(&xdrs, 0) && put(&xdrs, 0) && xdr_opaque(&xdrs, const_cast<char *>(args), length);
  int size = int(xdrs.ops->get_pos(&xdrs));
  if (!encoded || !sys::send_datagram(socket_, buffer.data(), size, sockaddr_of(call.target)))
    return outcome_(call, false);
  pending_.push_back(pending{xid, std::chrono::steady_clock::now() + time_out, call});
}

void forwarder::receive() {
  std::vector<char> buffer(datagram_max);
  for (int round = 0; round < replies_per_round; ++round) {
    sockaddr_in from;
    int n = sys::receive_datagram(socket_, buffer.data(), int(datagram_max), &from);
    // Nothing more to take ends the round early.
    if (n < 0) return;
    xdr_stream xdrs;
    xdrmem_create(&xdrs, buffer.data(), uint32_t(n), XDR_OP_DECODE);
    uint32_t xid, type, reply_stat, flavor, verf_length, accept_stat;
    char verf[MAX_AUTH_BYTES];
    // Type 1 is a reply. Anything else, or a datagram too short for these words, is dropped and
    // leaves pending_ as it was.
    if (!xdr_u_int(&xdrs, &xid) || !xdr_u_int(&xdrs, &type) || type != 1 || !xdr_u_int(&xdrs, &reply_stat)) continue;
    endpoint sender = endpoint_of(from);
    // The id alone is not enough: the reply must also come from the target's port and from a
    // loopback address.
    auto match = std::find_if(pending_.begin(), pending_.end(), [&](const pending &p) {
      return p.xid == xid && p.call.target.port == sender.port && is_loopback(sender.host);
    });
    if (match == pending_.end()) continue;
    // Copied before the erase, which invalidates match.
    pending p = *match;
    pending_.erase(match);
    // Stops at the first field that is missing or signals an error; the length test keeps the
    // verifier within verf. The entry is already gone, so a bad reply ends the call as failed.
    bool success = reply_stat == 0 && xdr_u_int(&xdrs, &flavor) && xdr_u_int(&xdrs, &verf_length) &&
                   verf_length <= MAX_AUTH_BYTES && xdr_opaque(&xdrs, verf, verf_length) &&
                   xdr_u_int(&xdrs, &accept_stat) && accept_stat == 0;
    outcome_(p.call, success);
    if (!success) continue;
    // With an empty verifier the header is six words, so a 100-byte reply leaves 76 bytes of
    // results.
    uint32_t at = xdrs.ops->get_pos(&xdrs);
    answer(p, buffer.data() + at, uint32_t(n) - at);
  }
}

// Version 2 callers get the target's port as a number, others its universal address as a string;
// the results follow as counted bytes.
void forwarder::answer(const pending &p, const char *results, uint32_t length) {
  std::vector<char> buffer(datagram_max + 64);
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer.data(), uint32_t(buffer.size()), XDR_OP_ENCODE);
  char *bytes = const_cast<char *>(results);
  char *uaddr = const_cast<char *>(p.call.target_uaddr.c_str());
  bool encoded = put(&xdrs, p.call.caller_xid) && put(&xdrs, 1) && put(&xdrs, 0) && put(&xdrs, 0) && put(&xdrs, 0) &&
                 put(&xdrs, 0) &&
                 (p.call.version == 2 ? put(&xdrs, p.call.target.port) : xdr_string(&xdrs, &uaddr, ~0u)) &&
                 xdr_bytes(&xdrs, &bytes, &length, datagram_max);
  if (!encoded) return;
  uint32_t size = xdrs.ops->get_pos(&xdrs);
  // Unless the call may grow, a caller gets no more bytes back than its request had; a larger
  // answer is only reported through withheld_.
  if (!p.call.may_grow && size > p.call.request_size) {
    if (withheld_) withheld_(p.call.caller);
    return;
  }
  sys::send_datagram(p.call.answer_from, buffer.data(), int(size), p.call.caller);
}

std::chrono::milliseconds forwarder::expire(std::chrono::milliseconds cap) {
  auto now = std::chrono::steady_clock::now();
  auto next = now + cap;
  // outcome_ runs in the middle of this scan, so it must not add or remove pending calls.
  auto gone = std::remove_if(pending_.begin(), pending_.end(), [&](const pending &p) {
    if (p.deadline <= now) {
      outcome_(p.call, false);
      return true;
    }
    next = std::min(next, p.deadline);
    return false;
  });
  pending_.erase(gone, pending_.end());
  // The cast drops fractions, so 1 ms is added to keep the wait from ending before the deadline:
  // 2.7 ms left gives 3. With nothing pending the answer is cap plus 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(next - now) + std::chrono::milliseconds(1);
}

} // namespace portmap
