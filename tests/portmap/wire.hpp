// Raw RPC messages for the portmapper tests: calls built word by word,
// replies taken apart, sent over UDP or TCP from this namespace or from a
// socket made in another one, with bounded waits. Raw, so that the tests
// can send what no client library would (bad lengths, half records) and see
// exactly what comes back, or that nothing does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wire {

using bytes = std::vector<uint8_t>;

struct writer {
  bytes out;
  writer &word(uint32_t value);
  writer &text(const std::string &value); // counted, padded
  writer &raw(const bytes &value);        // as it is
};

struct reader {
  explicit reader(const bytes &in, std::size_t at = 0) : in(in), at(at) {}
  std::optional<uint32_t> word();
  std::optional<std::string> text();
  const bytes &in;
  std::size_t at;
};

// A call message: xid, program, version, procedure, AUTH_NONE (or a
// credential body of cred_length zero bytes), then the arguments.
bytes call(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure, const bytes &args = {},
           uint32_t cred_length = 0);

struct reply {
  uint32_t xid = 0;
  uint32_t reply_stat = 0;  // 0 accepted
  uint32_t accept_stat = 0; // 0 success, 4 garbage arguments, ...
  bytes results;            // what follows the accept status
  std::size_t size = 0;     // of the whole message
};
std::optional<reply> parse_reply(const bytes &message);

// A socket made in the network namespace /run/netns/NAME (null: this one);
// -1 on failure. Sockets stay in the namespace they were made in.
int make_socket(int type, const char *netns = nullptr);

// Sends a datagram to address:port and waits up to timeout_ms for the
// answer with the same xid; nothing on time-out.
std::optional<bytes> udp_exchange(int socket, const std::string &address, uint16_t port, const bytes &message,
                                  int timeout_ms);

// A TCP connection to address:port (made in netns), or -1.
int tcp_connect(const std::string &address, uint16_t port, const char *netns = nullptr);
// Sends raw bytes (a record mark is the caller's to write).
bool tcp_send(int socket, const bytes &data);
// Sends one record: the last-fragment mark and the message.
bool tcp_send_record(int socket, const bytes &message);
// The next whole record, or nothing within timeout_ms.
std::optional<bytes> tcp_receive_record(int socket, int timeout_ms);
// A call over a new connection; the reply record or nothing.
std::optional<bytes> tcp_exchange(const std::string &address, uint16_t port, const bytes &message, int timeout_ms,
                                  const char *netns = nullptr);

void close_socket(int socket);

} // namespace wire
