// Linux-only test code: POSIX sockets and setns.
#include "portmap/wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace wire {

// Big-endian, as XDR wants, whatever the host's order: 0x80000028 goes out as 80 00 00 28.
writer &writer::word(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
  return *this;
}

// "tcp" becomes 00 00 00 03 74 63 70 00. The padding is counted over the whole buffer, so it is
// right only if the buffer was a multiple of 4 long before.
writer &writer::text(const std::string &value) {
  word(uint32_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4) out.push_back(0);
  return *this;
}

writer &writer::raw(const bytes &value) {
  out.insert(out.end(), value.begin(), value.end());
  return *this;
}

// Past the end it returns nothing and leaves the position alone. The position may already lie
// beyond the end, after a skip.
std::optional<uint32_t> reader::word() {
  if (at + 4 > in.size()) return std::nullopt;
  uint32_t v = uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 | in[at + 3];
  at += 4;
  return v;
}

std::optional<std::string> reader::text() {
  std::optional<uint32_t> length = word();
  if (!length || at + *length > in.size()) return std::nullopt;
  std::string s(in.begin() + long(at), in.begin() + long(at + *length));
  // Steps over the padding too. If the padding is missing, the position ends up to 3 bytes past
  // the end and the next word() returns nothing.
  at += (*length + 3) & ~3u;
  return s;
}

bytes call(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure, const bytes &args,
           uint32_t cred_length) {
  writer w;
  // Message type 0 is a call and 2 is the RPC protocol version. With the credential and verifier
  // heads an empty call is 40 bytes; cred_length 400 makes it 440.
  w.word(xid).word(0).word(2).word(program).word(version).word(procedure);
  w.word(0).word(cred_length);
  for (uint32_t i = 0; i < (cred_length + 3) / 4; ++i) w.word(0);
  w.word(0).word(0);
  return w.raw(args).out;
}

std::optional<reply> parse_reply(const bytes &message) {
  reader r(message);
  reply out;
  auto xid = r.word(), type = r.word(), stat = r.word();
  if (!xid || !type || *type != 1 || !stat) return std::nullopt;
  out.xid = *xid;
  out.reply_stat = *stat;
  out.size = message.size();
  // A denied reply ends here with accept_stat still 0 and no results, so success needs reply_stat
  // checked or a result read.
  if (*stat != 0) return out;
  auto flavor = r.word(), length = r.word();
  if (!flavor || !length) return std::nullopt;
  // The verifier's length comes from the message and may lead past its end. The next word() then
  // fails, so the results are copied only from a position inside the message.
  r.at += (*length + 3) & ~3u;
  auto accept = r.word();
  if (!accept) return std::nullopt;
  out.accept_stat = *accept;
  out.results.assign(message.begin() + long(r.at), message.end());
  return out;
}

int make_socket(int type, const char *netns) {
  if (!netns) return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // setns moves only the calling thread: a thread of its own makes the
  // socket there, and the socket stays in that namespace
  int made = -1;
  std::thread([&] {
    int ns = ::open((std::string("/run/netns/") + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    // If the namespace cannot be opened or entered, made stays -1; no socket is made in the wrong
    // namespace instead.
    if (::setns(ns, CLONE_NEWNET) == 0) made = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    ::close(ns);
  }).join();
  return made;
}

namespace {

sockaddr_in address_of(const std::string &address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// poll also reports errors and hang-ups, so true means that recv will not wait, not that data is
// there.
bool readable(int socket, int timeout_ms) {
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// Never negative, because poll takes a negative time-out as waiting forever.
int remaining_ms(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
  return left > 0 ? int(left) : 0;
}

} // namespace

std::optional<bytes> udp_exchange(int socket, const std::string &address, uint16_t port, const bytes &message,
                                  int timeout_ms) {
  sockaddr_in to = address_of(address, port);
  if (::sendto(socket, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
    return std::nullopt;
  // One deadline for the whole wait: stray datagrams do not extend it. A time-out of 0 sends and
  // takes only an answer already queued.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bytes in(65536);
  while (readable(socket, remaining_ms(end))) {
    ssize_t n = ::recv(socket, in.data(), in.size(), MSG_DONTWAIT);
    // Also covers a failed recv (-1): with MSG_DONTWAIT a datagram that vanished after poll cannot
    // block the loop.
    if (n < 8) continue;
    in.resize(std::size_t(n));
    if (std::equal(in.begin(), in.begin() + 4, message.begin())) return in;
    // Back to full size after a foreign xid, or the next datagram would be cut to the length of
    // this one.
    in.resize(65536);
  }
  return std::nullopt;
}

int tcp_connect(const std::string &address, uint16_t port, const char *netns) {
  int s = make_socket(SOCK_STREAM, netns);
  if (s < 0) return -1;
  sockaddr_in to = address_of(address, port);
  if (::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool tcp_send(int socket, const bytes &data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part, hence the loop. MSG_NOSIGNAL turns a connection closed by the peer
    // into false, where SIGPIPE would end the test program.
    ssize_t n = ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

bool tcp_send_record(int socket, const bytes &message) {
  writer w;
  // The top bit marks the last fragment and the other 31 hold the length: a 40-byte call gets
  // 0x80000028.
  w.word(0x80000000u | uint32_t(message.size())).raw(message);
  return tcp_send(socket, w.out);
}

std::optional<bytes> tcp_receive_record(int socket, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bytes record;
  // Fills exactly count bytes across short reads, all against the one deadline. False on time-out,
  // close or error; a count of 0 succeeds at once.
  auto take = [&](uint8_t *into, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
      if (!readable(socket, remaining_ms(end))) return false;
      ssize_t n = ::recv(socket, into + got, count - got, 0);
      if (n <= 0) return false;
      got += std::size_t(n);
    }
    return true;
  };
  for (bool last = false; !last;) {
    uint8_t mark[4];
    if (!take(mark, 4)) return std::nullopt;
    uint32_t header = uint32_t(mark[0]) << 24 | uint32_t(mark[1]) << 16 | uint32_t(mark[2]) << 8 | mark[3];
    last = header & 0x80000000u;
    std::size_t length = header & 0x7FFFFFFFu;
    // Checked before the resize, so a bad mark cannot make the test allocate up to 2 GiB. The
    // bound of 16 MiB is per fragment.
    if (length > (1u << 24)) return std::nullopt;
    std::size_t at = record.size();
    // Fragments are joined in order. data() is taken after the resize, which may move the buffer.
    record.resize(at + length);
    if (!take(record.data() + at, length)) return std::nullopt;
  }
  return record;
}

std::optional<bytes> tcp_exchange(const std::string &address, uint16_t port, const bytes &message, int timeout_ms,
                                  const char *netns) {
  int s = tcp_connect(address, port, netns);
  if (s < 0) return std::nullopt;
  std::optional<bytes> answer;
  if (tcp_send_record(s, message)) answer = tcp_receive_record(s, timeout_ms);
  ::close(s);
  return answer;
}

// Accepts the -1 of a failed make_socket or tcp_connect, so callers need not test for it first.
void close_socket(int socket) {
  if (socket >= 0) ::close(socket);
}

} // namespace wire
