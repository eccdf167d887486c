// The socket service: start and stop, and the errors the library relies on.
#include <functional>
#include <thread>
#include <vector>

#include "tests/platform/platform_test.hpp"
#include "support/wine.hpp"

namespace tolvar::test {
namespace {

// A plain TEST, because the started fixture would already hold one start and the first socket call
// here must find none. A refused version does not count as a start. The two accepted ones need two
// stops, and a third stop fails.
TEST(SocketService, NegotiatesVersionAndCountsStarts) {
  os::WSADATA data;
  EXPECT_EQ(os::WSAStartup(0x0000, &data), os::WSAVERNOTSUPPORTED);
  EXPECT_EQ(os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
  EXPECT_EQ(os::WSAGetLastError(), os::WSANOTINITIALISED);

  ASSERT_EQ(os::WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  ASSERT_EQ(os::WSAStartup(0x0101, &data), 0);

  EXPECT_EQ(os::WSACleanup(), 0);
  SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_NE(s, INVALID_SOCKET) << "one start is still outstanding";
  EXPECT_EQ(os::closesocket(s), 0);
  EXPECT_EQ(os::WSACleanup(), 0);

  EXPECT_EQ(os::WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), os::WSANOTINITIALISED);
  EXPECT_EQ(os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET) << "after the last stop";
  EXPECT_EQ(os::WSAGetLastError(), os::WSANOTINITIALISED);
}

using SocketErrors = started;

// Each case makes a call fail and answers the thread's socket error.
struct error_case {
  const char *what;
  // Returns the socket error of the call under test, or 0 when that call unexpectedly succeeded,
  // which matches no expected value in the table. Each case creates and closes its own sockets, so
  // the order of the table does not matter.
  std::function<int()> provoke;
  int expected;
  bool wine_differs = false; // Wine answers otherwise: skipped there only
};

// The failing call is evaluated as the argument, so the error is read straight after it. The cases
// store the result before they call closesocket, which could otherwise replace the thread's last
// error.
int error_after(bool failed) { return failed ? os::WSAGetLastError() : 0; }

// Waits (bounded) until the socket has something to report.
bool readable_within(SOCKET s, long ms) {
  // A counted list with a single entry, laid out on the stack and cast to the list type that
  // select takes.
  struct {
    uint32_t count;
    SOCKET s;
  } list{1, s};
  // Splits milliseconds into whole seconds and microseconds: 2000 gives 2 s and 0 us, 1500 would
  // give 1 s and 500000 us.
  timeval t = seconds(ms / 1000, (ms % 1000) * 1000);
  return os::select(0, reinterpret_cast<os::socket_list *>(&list), nullptr, nullptr, &t) == 1;
}

const error_case error_cases[] = {
    {"connect to a closed port",
     [] {
       // Binding a UDP socket to port 0 lets the system choose a free port number, and closing it
       // releases the number again. The TCP connect below then goes to a port without a listener.
       SOCKET probe = udp_socket();
       sockaddr_in a = name_of(probe); // a port nobody listens on with TCP
       os::closesocket(probe);
       SOCKET s = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
       const int e = error_after(os::connect(s, as_address(a), sizeof a) == SOCKET_ERROR);
       os::closesocket(s);
       return e;
     },
     os::WSAECONNREFUSED},
    {"bind to an address in use",
     [] {
       // The listener stays open until after the second bind, since the address is in use only
       // while it is held.
       SOCKET first = tcp_listener();
       sockaddr_in a = name_of(first);
       SOCKET second = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
       const int e = error_after(os::bind(second, as_address(a), sizeof a) == SOCKET_ERROR);
       os::closesocket(first);
       os::closesocket(second);
       return e;
     },
     os::WSAEADDRINUSE},
    {"bind with a foreign address family",
     [] {
       SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
       sockaddr_in a = loopback();
       // Only the family is changed. Address, port and length stay valid, so the family alone can
       // cause the failure.
       a.sin_family = 23;
       const int e = error_after(os::bind(s, as_address(a), sizeof a) == SOCKET_ERROR);
       os::closesocket(s);
       return e;
     },
     os::WSAEAFNOSUPPORT, true},
    {"receive on a non-blocking socket with nothing to read",
     [] {
       SOCKET s = udp_socket();
       // Without non-blocking mode the recv below would wait forever, as nothing is ever sent to
       // this socket.
       u_long on = 1;
       os::ioctlsocket(s, FIONBIO, &on);
       char b[8];
       const int e = error_after(os::recv(s, b, sizeof b, 0) == SOCKET_ERROR);
       os::closesocket(s);
       return e;
     },
     os::WSAEWOULDBLOCK},
    {"a handle that is not a socket",
     [] {
       char b[8];
       return error_after(os::recv(0x7FFFFF00, b, sizeof b, 0) == SOCKET_ERROR);
     },
     os::WSAENOTSOCK},
    {"a datagram larger than the buffer",
     [] {
       SOCKET s = udp_socket();
       // Ten bytes are sent to the socket itself and read into a buffer of four. The expected
       // outcome is an error, not a short count of 4.
       send_to(s, s, "0123456789");
       char b[4];
       const int e = error_after(os::recv(s, b, sizeof b, 0) == SOCKET_ERROR);
       os::closesocket(s);
       return e;
     },
     os::WSAEMSGSIZE},
    {"a datagram to a closed port, answered by ICMP",
     [] {
       SOCKET peer = udp_socket();
       sockaddr_in a = name_of(peer);
       os::closesocket(peer);
       SOCKET s = udp_socket();
       // Connecting a UDP socket ties it to one peer, so the ICMP answer to the datagram can be
       // reported on this socket. If nothing is reported within two seconds the case answers -1,
       // which fails the comparison instead of blocking in recv.
       os::connect(s, as_address(a), sizeof a);
       os::send(s, "x", 1, 0);
       char b[8];
       const int e = readable_within(s, 2000) ? error_after(os::recv(s, b, sizeof b, 0) == SOCKET_ERROR) : -1;
       os::closesocket(s);
       return e;
     },
     os::WSAECONNRESET, true},
    {"send on a connection the peer reset",
     [] {
       tcp_pair pair;
       // Linger switched on with a time of zero makes the close abort the connection with a reset
       // instead of ending it in the orderly way.
       struct {
         int on, seconds;
       } abort_on_close{1, 0};
       os::setsockopt(pair.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort_on_close),
                      sizeof abort_on_close);
       os::closesocket(pair.server);
       // Keeps the destructor of tcp_pair from closing the same handle a second time.
       pair.server = INVALID_SOCKET;
       char b[8];
       if (readable_within(pair.client, 2000)) os::recv(pair.client, b, sizeof b, 0); // learns of the reset
       return error_after(os::send(pair.client, "x", 1, 0) == SOCKET_ERROR);
     },
     os::WSAECONNRESET},
    {"select over no sockets",
     [] {
       // With no list at all there is nothing to wait for, so even a zero time-out is answered
       // with an error and not with 0.
       timeval t = seconds(0);
       return error_after(os::select(0, nullptr, nullptr, nullptr, &t) == SOCKET_ERROR);
     },
     os::WSAEINVAL},
};

TEST_F(SocketErrors, MapToWinsockNumbers) {
  for (const auto &c : error_cases) {
    if (c.wine_differs && tolvar::test::running_under_wine()) continue;
    EXPECT_EQ(c.provoke(), c.expected) << c.what;
  }
}

TEST_F(SocketErrors, UnknownHost) {
  // The top-level domain "invalid" is reserved and never resolves. A resolver that cannot be
  // reached gives a different error, which says nothing about the mapping, so that case is
  // skipped.
  EXPECT_EQ(os::gethostbyname("no-such-host.invalid"), nullptr);
  const int e = os::WSAGetLastError();
  if (e == os::WSATRY_AGAIN) GTEST_SKIP() << "the resolver cannot be reached here";
  EXPECT_EQ(e, os::WSAHOST_NOT_FOUND);
}

TEST_F(SocketErrors, PendingErrorReadsAsWinsockNumber) {
  SOCKET probe = udp_socket();
  sockaddr_in a = name_of(probe);
  os::closesocket(probe);
  SOCKET s = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long on = 1;
  os::ioctlsocket(s, FIONBIO, &on);
  // A non-blocking connect may be refused at once or still be under way. In the first case the
  // error comes from the call itself, in the second it has to be fetched from the socket later.
  if (os::connect(s, as_address(a), sizeof a) == SOCKET_ERROR && os::WSAGetLastError() == os::WSAEWOULDBLOCK) {
    struct {
      uint32_t count;
      SOCKET s;
    } list{1, s};
    timeval t = seconds(2);
    // Waits at most two seconds for the connect to settle. The result of select is not looked at,
    // because SO_ERROR below decides the outcome.
    os::select(0, nullptr, reinterpret_cast<os::socket_list *>(&list), nullptr, &t);
    int error = 0;
    int length = sizeof error;
    ASSERT_EQ(os::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length), 0);
    EXPECT_EQ(error, os::WSAECONNREFUSED);
  } else {
    EXPECT_EQ(os::WSAGetLastError(), os::WSAECONNREFUSED);
  }
  os::closesocket(s);
}

TEST_F(SocketErrors, SystemTexts) {
  if (!posix_backend()) GTEST_SKIP() << "the system's own texts";
  char text[256];
  const DWORD n =
      os::FormatMessageA(os::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, os::WSAECONNRESET, 0, text, sizeof text, nullptr);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(std::strlen(text), n);
  EXPECT_NE(std::strstr(text, "reset"), nullptr);

  char *allocated = nullptr;
  // With the allocate flag the buffer argument is really the address of a pointer that receives
  // the new buffer, hence the cast. The caller owns that buffer and releases it with LocalFree.
  ASSERT_GT(os::FormatMessageA(os::FORMAT_MESSAGE_FROM_SYSTEM | os::FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                               os::WSANOTINITIALISED, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
            0u);
  ASSERT_NE(allocated, nullptr);
  os::LocalFree(allocated);

  EXPECT_EQ(os::FormatMessageA(os::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 12345, 0, text, sizeof text, nullptr), 0u);
  // Four bytes cannot hold a text that contains "reset". The call has to fail rather than cut the
  // text short.
  EXPECT_EQ(os::FormatMessageA(os::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, os::WSAECONNRESET, 0, text, 4, nullptr), 0u)
      << "a buffer that is too small";
}

TEST_F(SocketErrors, BlockingStreamSendDeliversEverything) {
  tcp_pair pair;
  // 4 << 20 is 4194304 bytes. A blocking send of that much may have to wait for the receiver, so
  // the reader must drain the other end at the same time.
  std::vector<char> big(4 << 20, 'x');
  std::thread reader([&] {
    std::vector<char> in(64 << 10);
    size_t total = 0;
    while (total < big.size()) {
      const int n = os::recv(pair.server, in.data(), static_cast<int>(in.size()), 0);
      // Leaves the loop when the connection closes or fails, so lost data shows up as a wrong
      // total and not as a test that hangs.
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    EXPECT_EQ(total, big.size());
  });
  EXPECT_EQ(os::send(pair.client, big.data(), static_cast<int>(big.size()), 0), static_cast<int>(big.size()));
  // The reader uses pair and big by reference, so it must finish before they are destroyed.
  reader.join();
}

} // namespace
} // namespace tolvar::test
