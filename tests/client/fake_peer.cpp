/*
 * Runs small UDP and TCP servers on background threads, so that client tests can script what a
 * peer answers, and builds the reply bytes they send. Each constructor binds a port chosen by the
 * system, reads it back and then starts the thread; the destructor stops and joins that thread
 * before closing the socket. A call travels from the socket into a list kept under a mutex, then
 * to the test's handler, whose answer goes back to the caller. Handlers run on the server's
 * thread, so whatever they share with the test must stand concurrent use.
 */
#include "fake_peer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fake {

namespace {

const tolvar::os::call_table &sys() { return tolvar::os::default_calls(); }

// Waits up to 20 ms for s to become readable.
bool readable(SOCKET s) {
  // The short wait lets the loops look at stop_ again soon. A failed select counts as not
  // readable.
  tolvar::os::socket_list list{1, {s}};
  timeval slice{0, 20000};
  return sys().select(0, &list, nullptr, nullptr, &slice) > 0;
}

// Peers never outlive a test by much, whatever it does.
constexpr auto lifetime = std::chrono::seconds(60);

} // namespace

// Reads a big-endian word: 80 00 00 04 gives 0x80000004. All four bytes from offset must exist, as
// the indexing is unchecked.
uint32_t word_at(const bytes &b, size_t offset) {
  return static_cast<uint32_t>(b[offset]) << 24 | static_cast<uint32_t>(b[offset + 1]) << 16 |
         static_cast<uint32_t>(b[offset + 2]) << 8 | b[offset + 3];
}

// Takes port and host in host byte order. Port 0 leaves the choice to the system at bind.
sockaddr_in loopback_address(uint16_t port, uint32_t host) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = tolvar::os::htons(port);
  a.sin_addr.s_addr = tolvar::os::htonl(host);
  return a;
}

uint16_t port_of(SOCKET s) {
  sockaddr_in a;
  int length = sizeof a;
  sys().getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
  return tolvar::os::ntohs(a.sin_port);
}

// The first four bytes of a call are its id; the client matches replies by it, so it is echoed
// unchanged.
bytes reply_to(const bytes &call, const bytes &body) {
  bytes out(4 + body.size());
  std::copy_n(call.begin(), 4, out.begin());
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// After the id come reply, accepted, an empty verifier (two words) and success, so results start
// at byte 24.
bytes success_reply(const bytes &call, const bytes &results) {
  return reply_to(call, words{}.u32(1).u32(0).u32(0).u32(0).u32(0).append(results).data);
}

bytes word_reply(const bytes &call, uint32_t value) { return success_reply(call, words{}.u32(value).data); }

// Six header words and two empty authentication fields of eight bytes put the arguments at byte
// 40. Arguments 2 and 3 give 5; a call with credentials would shift them.
bytes sum_reply(const bytes &call) { return word_reply(call, word_at(call, 40) + word_at(call, 44)); }

udp_server::udp_server(handler answer, uint32_t host) : answer_(std::move(answer)), host_(host) {
  sock_ = sys().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = loopback_address(0, host);
  sys().bind(sock_, reinterpret_cast<sockaddr *>(&a), sizeof a);
  port_ = port_of(sock_);
  thread_ = std::thread([this] { run(); });
}

udp_server::~udp_server() {
  // The thread must have ended before its socket is closed. An idle thread notices stop_ within
  // about 20 ms, a busy one after its handler returns.
  stop_ = true;
  thread_.join();
  sys().closesocket(sock_);
}

std::vector<bytes> udp_server::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void udp_server::run() {
  const auto end = std::chrono::steady_clock::now() + lifetime;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (!readable(sock_)) continue;
    char buffer[9000];
    sockaddr_in from;
    int from_length = sizeof from;
    int n = sys().recvfrom(sock_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &from_length);
    if (n < 0) continue;
    bytes call(buffer, buffer + n);
    {
      // Recorded before the answer is sent, so a client holding a reply finds its call in
      // received(). The lock ends before the handler runs.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(call);
    }
    for (const bytes &out : answer_(call, from))
      sys().sendto(sock_, reinterpret_cast<const char *>(out.data()), static_cast<int>(out.size()), 0,
                   reinterpret_cast<sockaddr *>(&from), from_length);
  }
}

tcp_server::tcp_server(handler answer) : answer_(std::move(answer)) {
  listener_ = sys().socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = loopback_address(0);
  sys().bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
  sys().listen(listener_, 4);
  port_ = port_of(listener_);
  thread_ = std::thread([this] { run(); });
}

tcp_server::~tcp_server() {
  stop_ = true;
  thread_.join();
  sys().closesocket(listener_);
}

std::vector<bytes> tcp_server::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void tcp_server::run() {
  const auto end = std::chrono::steady_clock::now() + lifetime;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (!readable(listener_)) continue;
    SOCKET conn = sys().accept(listener_, nullptr, nullptr);
    if (conn == INVALID_SOCKET) continue;
    // One connection is served at a time; others wait in the listen queue.
    serve(conn);
    sys().closesocket(conn);
  }
}

// Serves one connection until the client goes, the handler closes it, or
// the server stops.
void tcp_server::serve(SOCKET conn) {
  const auto end = std::chrono::steady_clock::now() + lifetime;
  // pending holds bytes not yet parsed, record the fragments joined so far; both outlive a single
  // recv.
  bytes pending, record;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (!readable(conn)) continue;
    char buffer[9000];
    int n = sys().recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    ++reads_;
    pending.insert(pending.end(), buffer, buffer + n);
    // take every complete fragment; a last fragment completes a record
    while (pending.size() >= 4) {
      // The top bit marks the last fragment and the rest is the length: 0x80000028 is a final
      // fragment of 40 bytes.
      uint32_t header = word_at(pending, 0);
      size_t length = header & 0x7FFFFFFFu;
      if (pending.size() < 4 + length) break;
      record.insert(record.end(), pending.begin() + 4, pending.begin() + 4 + static_cast<long>(length));
      pending.erase(pending.begin(), pending.begin() + 4 + static_cast<long>(length));
      if (!(header & 0x80000000u)) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(record);
      }
      answer a = answer_(record);
      record.clear();
      for (const bytes &r : a.records) {
        bytes framed = words{}.u32(0x80000000u | static_cast<uint32_t>(r.size())).append(r).data;
        sys().send(conn, reinterpret_cast<const char *>(framed.data()), static_cast<int>(framed.size()), 0);
      }
      // Sent without a header, so a handler can announce more than it delivers.
      if (!a.raw.empty())
        sys().send(conn, reinterpret_cast<const char *>(a.raw.data()), static_cast<int>(a.raw.size()), 0);
      if (a.more) {
        // Runs until an empty chunk or a short send and does not look at stop_, so a handler's
        // more has to come to an end.
        for (bytes chunk = a.more(); !chunk.empty(); chunk = a.more())
          if (sys().send(conn, reinterpret_cast<const char *>(chunk.data()), static_cast<int>(chunk.size()), 0) !=
              static_cast<int>(chunk.size()))
            break;
      }
      if (a.close) return;
    }
  }
}

} // namespace fake
