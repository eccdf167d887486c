// In-process peers for the client tests: a UDP and a TCP server on the
// loopback address, each answering from a thread of its own with bytes the
// test crafts. They call the platform's own entry points (not the swappable
// table), so tests may inject faults into the client's socket calls while a
// peer runs. Every wait is bounded; the destructor stops the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os.hpp"

namespace fake {

using bytes = std::vector<uint8_t>;

// Builds XDR words, most significant byte first.
struct words {
  bytes data;
  words &u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  words &append(const bytes &b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
};

uint32_t word_at(const bytes &b, size_t offset);
sockaddr_in loopback_address(uint16_t port, uint32_t host = 0x7F000001u);
uint16_t port_of(SOCKET s);

// The reply to `call` (its xid) with `body`: everything after the xid.
bytes reply_to(const bytes &call, const bytes &body);
// An accepted SUCCESS reply with an empty verifier, then the results.
bytes success_reply(const bytes &call, const bytes &results);
// A SUCCESS reply whose result is the one word value.
bytes word_reply(const bytes &call, uint32_t value);
// The add procedure's reply: the sum of the two words that follow an
// AUTH_NONE call's header.
bytes sum_reply(const bytes &call);

class udp_server {
public:
  // Answers each datagram with zero or more datagrams, sent back to its
  // sender.
  using handler = std::function<std::vector<bytes>(const bytes &call, const sockaddr_in &from)>;
  explicit udp_server(handler answer, uint32_t host = 0x7F000001u);
  ~udp_server();
  sockaddr_in address() const { return loopback_address(port_, host_); }
  uint16_t port() const { return port_; }
  // What has arrived so far.
  std::vector<bytes> received();

private:
  void run();
  handler answer_;
  uint32_t host_;
  SOCKET sock_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<bytes> received_;
  std::thread thread_;
};

class tcp_server {
public:
  struct answer {
    std::vector<bytes> records;       // each sent as one record of one fragment
    bool close = false;               // then close the connection
    bytes raw = {};                   // sent as it is after the records, framing and all
    std::function<bytes()> more = {}; // then each chunk it gives, until an empty one or a failed send
  };
  // Called with each complete record's data.
  using handler = std::function<answer(const bytes &record)>;
  explicit tcp_server(handler answer);
  ~tcp_server();
  sockaddr_in address() const { return loopback_address(port_); }
  uint16_t port() const { return port_; }
  std::vector<bytes> received();
  // How many reads delivered bytes on the connection.
  int reads() const { return reads_; }

private:
  void run();
  void serve(SOCKET conn);
  handler answer_;
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::mutex mutex_;
  std::vector<bytes> received_;
  std::thread thread_;
};

} // namespace fake
