// Faults for the soak, over plain sockets (no RPC library):
//   soak_noise garbage HOST UDP_PORT TCP_PORT SECONDS   malformed datagrams and records
//   soak_noise churn HOST TCP_PORT COUNT                 connect and close, COUNT times
//   soak_noise hold HOST TCP_PORT COUNT SECONDS          open up to COUNT connections, keep them
//   soak_noise half HOST TCP_PORT SECONDS                half a record, then silence
//   soak_noise hostile HOST TCP_PORT SECONDS             five peers that try to hold the loop
// Every mode is bounded in count and time and prints one line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

sockaddr_in address(const char *host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = inet_addr(host);
  return a;
}

int connect_to(const sockaddr_in &a) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  if (connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void put(std::string &b, uint32_t w) {
  uint32_t n = htonl(w);
  b.append(reinterpret_cast<char *>(&n), 4);
}

// A call header to the soak program whose tail the caller spoils.
std::string call_prefix(uint32_t xid) {
  std::string b;
  for (uint32_t w : {xid, 0u, 2u, 0x20057777u, 1u, 1u}) put(b, w);
  return b;
}

// One malformed message: random bytes, a truncated call, a call with an
// oversized credential, a wrong RPC version, a reply instead of a call.
std::string malformed(std::mt19937 &rng) {
  std::string b;
  switch (rng() % 5) {
  case 0:
    for (int i = int(rng() % 64); i > 0; --i) b.push_back(char(rng()));
    break;
  case 1:
    b = call_prefix(rng()).substr(0, rng() % 24);
    break;
  case 2:
    b = call_prefix(rng());
    put(b, 1);
    put(b, 0xfffffff0u);
    break;
  case 3:
    b = call_prefix(rng());
    b[11] = 3;
    put(b, 0), put(b, 0), put(b, 0), put(b, 0), put(b, 7);
    break;
  default:
    b = call_prefix(rng());
    b[7] = 1;
    break;
  }
  return b;
}

std::string as_record(const std::string &body) {
  std::string r;
  put(r, 0x80000000u | uint32_t(body.size()));
  return r + body;
}

int garbage(const char *host, int udp_port, int tcp_port, double seconds) {
  std::mt19937 rng(12345);
  sockaddr_in u = address(host, udp_port), t = address(host, tcp_port);
  int us = socket(AF_INET, SOCK_DGRAM, 0);
  long datagrams = 0, records = 0;
  auto start = clock_type::now();
  while (std::chrono::duration<double>(clock_type::now() - start).count() < seconds && datagrams < 200000) {
    std::string d = malformed(rng);
    sendto(us, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&u), sizeof u);
    ++datagrams;
    if (datagrams % 20 == 0) {
      // a connection with a few malformed records, then gone
      int s = connect_to(t);
      if (s >= 0) {
        std::string all;
        for (int i = 0; i < 3; ++i, ++records) all += as_record(malformed(rng));
        if (send(s, all.data(), all.size(), MSG_NOSIGNAL) < 0) {
        }
        close(s);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  close(us);
  std::printf("garbage datagrams=%ld records=%ld\n", datagrams, records);
  return 0;
}

int churn(const char *host, int tcp_port, long count) {
  sockaddr_in t = address(host, tcp_port);
  long done = 0, failed = 0;
  auto start = clock_type::now();
  for (long i = 0; i < count; ++i) {
    int s = connect_to(t);
    if (s < 0) {
      ++failed;
      continue;
    }
    ++done;
    close(s);
    if (std::chrono::duration<double>(clock_type::now() - start).count() > 120) break;
  }
  std::printf("churn connects=%ld failed=%ld seconds=%.2f\n", done, failed,
              std::chrono::duration<double>(clock_type::now() - start).count());
  return 0;
}

int hold(const char *host, int tcp_port, long count, double seconds) {
  sockaddr_in t = address(host, tcp_port);
  std::vector<int> held;
  for (long i = 0; i < count; ++i) {
    int s = connect_to(t);
    if (s >= 0) held.push_back(s);
  }
  std::printf("hold connections=%zu\n", held.size());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  for (int s : held) close(s);
  return 0;
}

int half(const char *host, int tcp_port, double seconds) {
  int s = connect_to(address(host, tcp_port));
  if (s < 0) return 1;
  std::string r = as_record(call_prefix(99));
  if (send(s, r.data(), r.size() / 2, MSG_NOSIGNAL) < 0) return 1;
  std::printf("half sent=%zu\n", r.size() / 2);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  close(s);
  return 0;
}

// The peers that try to hold a server's loop, each on a connection of its
// own and a thread of its own, for the given time: half a record and then
// silence, a call header one byte a second, a record of 1-byte fragments,
// a record mark announcing 2 GiB and filler after it, and pipelined calls
// whose replies are never read. Counts the peers whose connection the
// server ended meanwhile (a send refused).
int hostile(const char *host, int tcp_port, double seconds) {
  sockaddr_in t = address(host, tcp_port);
  auto end =
      clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
  std::atomic<long> bytes{0};
  std::atomic<int> ended{0}, refused{0};
  // false once the server has ended the connection; a send that found the
  // socket full for a while holds on
  auto send_some = [&](int s, const std::string &b) {
    ssize_t n = send(s, b.data(), b.size(), MSG_NOSIGNAL);
    if (n > 0) bytes += n;
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  };
  auto until_end = [&](const std::function<bool()> &step) {
    while (clock_type::now() < end)
      if (!step()) return false;
    return true;
  };
  auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  std::vector<std::function<bool(int)>> peers = {
      [&](int s) {
        std::string r = as_record(call_prefix(1));
        return send_some(s, r.substr(0, r.size() / 2)) && until_end([&] { return pause(50), true; });
      },
      [&](int s) {
        std::string r = as_record(call_prefix(2));
        size_t at = 0;
        return until_end([&] {
          if (at < r.size() - 1 && !send_some(s, r.substr(at++, 1))) return false;
          return pause(1000), true;
        });
      },
      [&](int s) {
        std::string many;
        for (int i = 0; i < 1000; ++i) put(many, 1), many += "x";
        return until_end([&] { return send_some(s, many); });
      },
      [&](int s) {
        std::string mark, filler(65536, 'f');
        put(mark, 0x7FFFFFFFu);
        return send_some(s, mark) && until_end([&] { return send_some(s, filler); });
      },
      [&](int s) {
        std::string calls;
        for (uint32_t i = 0; i < 64; ++i) {
          std::string c = call_prefix(100 + i);
          put(c, 0), put(c, 0), put(c, 0), put(c, 0); // no credential, no verifier
          calls += as_record(c);
        }
        return until_end([&] { return send_some(s, calls); });
      },
  };
  std::vector<std::thread> threads;
  for (auto &peer : peers) {
    int s = connect_to(t);
    if (s < 0) {
      ++refused;
      continue;
    }
    // a peer that never reads: no send may wait for ever on a full socket
    timeval wait{0, 200000};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    threads.emplace_back([&, s] {
      if (!peer(s)) ++ended;
      close(s);
    });
  }
  for (auto &th : threads) th.join();
  std::printf("hostile peers=%zu refused=%d ended_by_server=%d bytes=%ld\n", peers.size(), refused.load(), ended.load(),
              bytes.load());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "garbage" && argc == 6)
    return garbage(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
  if (mode == "churn" && argc == 5) return churn(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  if (mode == "hold" && argc == 6) return hold(argv[2], std::atoi(argv[3]), std::atol(argv[4]), std::atof(argv[5]));
  if (mode == "half" && argc == 5) return half(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  if (mode == "hostile" && argc == 5) return hostile(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  std::fprintf(stderr, "usage: soak_noise garbage|churn|hold|half|hostile ...\n");
  return 3;
}
