// Indirect calls (CALLIT of every version, BCAST and INDIRECT): the call is
// sent on to a program registered on this machine from a socket of the
// forwarder's own, remembered, and answered when the program's reply comes
// in, or forgotten after its time-out; the service goes on meanwhile. A
// failure is never answered, as a broadcast caller expects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "address.hpp"
#include "tolvar/rpc.h"

namespace portmap {

struct indirect_call {
  uint32_t version;      // of the portmapper: 2 answers a port, 3 and 4 an address
  uint32_t caller_xid;   // the caller's transaction id, which the answer carries
  sockaddr_in caller;    // where the answer goes
  SOCKET answer_from;    // the portmapper's UDP socket
  uint32_t request_size; // of the caller's datagram, as far as it is known
  bool may_grow;         // the answer may be larger than the request
  uint32_t program;      // the called program...
  uint32_t program_version;
  uint32_t procedure;
  endpoint target; // ...on this machine
  std::string target_uaddr;
};

// Why an indirect call is answered or not, for the statistics.
using indirect_outcome = std::function<void(const indirect_call &call, bool success)>;

class forwarder {
public:
  static constexpr std::size_t pending_limit = 64;
  static constexpr std::chrono::seconds time_out{5};

  explicit forwarder(indirect_outcome outcome) : outcome_(std::move(outcome)) {}
  ~forwarder();

  // The forwarder's socket, bound to the loopback address; false with the
  // reason in *error.
  bool open(std::string *error);
  SOCKET socket() const { return socket_; }

  // Sends the call with its argument bytes on to the target. Dropped (no
  // answer) when too many are pending or it cannot be sent.
  void forward(const indirect_call &call, const char *args, uint32_t length);

  // Takes the replies that came in and answers their callers.
  void receive();

  // Forgets the calls whose time is up; answers how long until the next
  // one's time is up (at most `cap`).
  std::chrono::milliseconds expire(std::chrono::milliseconds cap);

  // The answers withheld because they were larger than their request.
  void on_withheld(std::function<void(const sockaddr_in &to)> note) { withheld_ = std::move(note); }

private:
  struct pending {
    uint32_t xid;
    std::chrono::steady_clock::time_point deadline;
    indirect_call call;
  };

  void answer(const pending &p, const char *results, uint32_t length);

  SOCKET socket_ = INVALID_SOCKET;
  uint32_t next_xid_;
  std::vector<pending> pending_;
  indirect_outcome outcome_;
  std::function<void(const sockaddr_in &to)> withheld_;
};

} // namespace portmap
