/*
 * Turns a list of mappings into one verdict each by sending null calls and waiting for matching
 * replies. Entries become probes split by protocol: UDP probes go out together through one socket
 * and are matched by transaction id, while TCP probes queue up and move through a bounded set of
 * connections. A single loop opens connections, sleeps until a socket is ready or the earliest
 * deadline passes, then settles verdicts. Each probe carries the index of its entry, so verdicts
 * keep the caller's order whatever order replies arrive in.
 */
#include "liveness.hpp"

#include <algorithm>
#include <random>
#include <unordered_map>

#include "address.hpp"
#include "system.hpp"

namespace portmap {

namespace {

using clock = std::chrono::steady_clock;

// TCP connections open at once: well inside a default limit of descriptors.
constexpr std::size_t connections_at_once = 256;
// Ten words of four bytes, exactly what null_call lists; the record mark is not counted, so this
// and that list must change together.
constexpr uint32_t call_size = 40;
constexpr uint32_t reply_type = 1;

void put_word(std::vector<char> &out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(value >> shift));
}

// Needs four readable bytes. Reading through unsigned char matters: a signed char of 0xFF would
// widen to 0xFFFFFFFF and spoil the other bytes.
uint32_t word_at(const char *at) {
  auto *b = reinterpret_cast<const unsigned char *>(at);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// A call of procedure 0 with no credential, after a record mark for TCP.
std::vector<char> null_call(uint32_t xid, const mapping_entry &e, bool record) {
  std::vector<char> out;
  // The top bit marks the last fragment and the low 31 bits give its length, so 40 bytes are
  // announced as 0x80000028.
  if (record) put_word(out, 0x80000000u | call_size);
  // In order: transaction id, message type 0 (call), RPC version 2, program, version, procedure 0,
  // then flavor and length, both zero, for the credential and again for the verifier.
  for (uint32_t word : {xid, 0u, 2u, e.program, e.version, 0u, 0u, 0u, 0u, 0u}) put_word(out, word);
  return out;
}

// The length test guards both word reads. Nothing after the message type is examined, which is why
// an error reply counts too.
bool is_reply_to(const char *message, std::size_t length, uint32_t xid) {
  return length >= 8 && word_at(message) == xid && word_at(message + 4) == reply_type;
}

// A TCP probe's state is held in sent: below out.size() it is still writing its call, and once
// equal it is waiting to read.
struct probe {
  std::size_t entry = 0;
  uint32_t xid = 0;
  sockaddr_in target{};
  SOCKET socket = INVALID_SOCKET; // TCP only
  std::vector<char> out;
  std::size_t sent = 0;
  std::vector<char> in;
  clock::time_point until;
};

// Never negative, and cut down to whole milliseconds: 1.7 ms left gives 1.
std::chrono::milliseconds until(clock::time_point end, clock::time_point now) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
}

// Reads what a TCP probe's server sent: true once a reply to it is in
// (the first fragment's first words are enough), or when the connection
// failed (*alive false then).
bool tcp_finished(probe &p, bool *alive) {
  char block[512];
  for (;;) {
    int n = sys::receive_some(p.socket, block, sizeof block);
    if (n == 0) return false; // nothing more yet
    if (n < 0) {
      *alive = false;
      return true;
    }
    p.in.insert(p.in.end(), block, block + n);
    // a reply with another id, whole records of them, is skipped
    while (p.in.size() >= 12) {
      // Twelve bytes are the mark, the id and the message type, the least is_reply_to can judge;
      // the mask drops the last-fragment bit.
      uint32_t length = word_at(p.in.data()) & 0x7FFFFFFFu;
      if (is_reply_to(p.in.data() + 4, p.in.size() - 4, p.xid)) {
        *alive = true;
        return true;
      }
      // Skipping needs the whole record: a length of 24 waits for 28 bytes. Even a zero length
      // erases the 4-byte mark, so the loop always advances.
      if (p.in.size() < 4 + std::size_t(length)) break;
      p.in.erase(p.in.begin(), p.in.begin() + 4 + std::ptrdiff_t(length));
    }
    if (p.in.size() > 65536) { // a server that sends without end
      *alive = false;
      return true;
    }
  }
}

} // namespace

std::vector<liveness> check_servers(const std::vector<mapping_entry> &entries, std::chrono::milliseconds per_call,
                                    std::chrono::milliseconds budget) {
  std::vector<liveness> verdict(entries.size(), liveness::unknown);
  const clock::time_point end = clock::now() + budget;
  uint32_t xid = std::random_device{}();
  std::vector<probe> udp, tcp_waiting, tcp;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const mapping_entry &e = entries[i];
    std::optional<endpoint> where = protocol_of(e.netid) ? parse_ipv4_uaddr(e.uaddr) : std::nullopt;
    if (!protocol_of(e.netid)) continue;
    if (!where) {
      // An address that does not parse gives no port to call, so the entry is dead without being
      // asked.
      verdict[i] = liveness::dead;
      continue;
    }
    probe p;
    p.entry = i;
    // Counting up from a random start gives each probe an id of its own, which the lookup of UDP
    // replies depends on.
    p.xid = ++xid;
    p.target = sockaddr_of(endpoint{loopback_host, where->port});
    p.out = null_call(p.xid, e, e.netid == "tcp");
    (e.netid == "udp" ? udp : tcp_waiting).push_back(std::move(p));
  }
  std::reverse(tcp_waiting.begin(), tcp_waiting.end()); // taken from the back, in order

  std::unordered_map<uint32_t, std::size_t> udp_by_xid;
  for (const probe &p : udp) udp_by_xid.emplace(p.xid, p.entry);
  std::string error;
  SOCKET datagrams = udp.empty() ? INVALID_SOCKET : sys::open_bound(false, 0, true, &error);
  // One deadline serves all UDP probes, because they are sent together.
  const clock::time_point udp_until = std::min(end, clock::now() + per_call);
  for (probe &p : udp)
    if (datagrams != INVALID_SOCKET) sys::send_datagram(datagrams, p.out.data(), int(p.out.size()), p.target);

  std::vector<SOCKET> reads, writes, ready_reads, ready_writes;
  for (;;) {
    clock::time_point now = clock::now();
    if (now >= end || sys::stop_requested()) break;
    while (tcp.size() < connections_at_once && !tcp_waiting.empty()) {
      probe p = std::move(tcp_waiting.back());
      tcp_waiting.pop_back();
      p.socket = sys::open_connecting(p.target);
      // The time allowed starts when the connection is opened, so waiting in the queue costs a
      // probe nothing except budget.
      p.until = std::min(end, now + per_call);
      if (p.socket == INVALID_SOCKET)
        verdict[p.entry] = liveness::dead;
      else
        tcp.push_back(std::move(p));
    }
    // UDP waiting stops early once every UDP entry has its verdict.
    bool udp_open =
        datagrams != INVALID_SOCKET && now < udp_until &&
        std::any_of(udp.begin(), udp.end(), [&](const probe &p) { return verdict[p.entry] == liveness::unknown; });
    if (!udp_open && tcp.empty()) break;

    reads.clear();
    writes.clear();
    clock::time_point wake = end;
    if (udp_open) {
      reads.push_back(datagrams);
      wake = std::min(wake, udp_until);
    }
    for (const probe &p : tcp) {
      (p.sent < p.out.size() ? writes : reads).push_back(p.socket);
      wake = std::min(wake, p.until);
    }
    // Adding one makes up for the truncation in until; without it the loop would spin with zero
    // timeouts during the last fraction of a millisecond.
    if (sys::wait_ready(reads, writes, int(until(wake, now).count()) + 1, ready_reads, ready_writes) < 0) break;
    now = clock::now();

    if (udp_open && std::find(ready_reads.begin(), ready_reads.end(), datagrams) != ready_reads.end()) {
      char block[512];
      sockaddr_in from;
      for (int n; (n = sys::receive_datagram(datagrams, block, sizeof block, &from)) >= 0;) {
        // A datagram shorter than 8 bytes is dropped before its first word is read.
        auto asked = n >= 8 ? udp_by_xid.find(word_at(block)) : udp_by_xid.end();
        if (asked != udp_by_xid.end() && is_reply_to(block, std::size_t(n), asked->first))
          verdict[asked->second] = liveness::alive;
      }
    }
    for (probe &p : tcp) {
      bool finished = false, alive = false;
      if (p.sent < p.out.size()) {
        if (std::find(ready_writes.begin(), ready_writes.end(), p.socket) != ready_writes.end()) {
          int n = sys::send_some(p.socket, p.out.data() + p.sent, int(p.out.size() - p.sent));
          if (n < 0)
            finished = true; // refused: nobody listens there
          else
            p.sent += std::size_t(n);
        }
      } else if (std::find(ready_reads.begin(), ready_reads.end(), p.socket) != ready_reads.end()) {
        finished = tcp_finished(p, &alive);
      }
      // Tested after reading, so a reply picked up in this same pass still counts even if the
      // deadline has just gone by.
      if (!finished && now >= p.until) finished = true; // silent, or only wrong replies
      if (finished) {
        verdict[p.entry] = alive ? liveness::alive : liveness::dead;
        sys::close_socket(p.socket);
        // Only marks the probe; erasing waits until the loop over tcp is done, so its iteration
        // stays valid.
        p.socket = INVALID_SOCKET;
      }
    }
    tcp.erase(std::remove_if(tcp.begin(), tcp.end(), [](const probe &p) { return p.socket == INVALID_SOCKET; }),
              tcp.end());
  }
  // what was asked and not answered in time is dead; what the budget left
  // unasked stays unknown
  if (datagrams != INVALID_SOCKET) {
    // The loop can also end early on a stop request or a failed wait; silence proves nothing then,
    // and the entries stay unknown.
    bool waited = clock::now() >= udp_until;
    for (const probe &p : udp)
      if (verdict[p.entry] == liveness::unknown && waited) verdict[p.entry] = liveness::dead;
    sys::close_socket(datagrams);
  }
  // Connections cut off by an early end are closed without a verdict.
  for (probe &p : tcp) sys::close_socket(p.socket);
  return verdict;
}

} // namespace portmap
