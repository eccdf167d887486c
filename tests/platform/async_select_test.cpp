// Asynchronous selection: each event posted once, re-enabled by the matching
// receive or accept or by a new WSAAsyncSelect.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/platform_test.hpp"
#include "support/wine.hpp"

namespace tolvar::test {
namespace {

// Puts sockets under WSAAsyncSelect with the fixture's window as target and counts the messages
// that reach its queue. Each test causes network activity, calls collect to drain what was posted,
// and compares the number and lParam with what the selection allows. A second collect without a
// re-enabling call in between shows that nothing is posted twice. The order of send, receive and
// collect therefore is the test, and moving one of them changes the expected counts.
constexpr UINT socket_message = WM_USER + 200;

LRESULT TOLVAR_CALLBACK plain_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return os::DefWindowProcA(w, m, wp, lp);
}

class AsyncSelect : public started {
protected:
  test_window w{plain_procedure};

  // The socket messages that arrive within `ms` milliseconds.
  std::vector<MSG> collect(int ms = 150) {
    // The full time is always waited out, 30 rounds of 5 ms by default, even after a message has
    // arrived. Only so can a size of 1 mean that no second message followed, and a size of 0 that
    // none came. Removing the messages makes the next call count new ones only, and the filter
    // leaves other messages in the queue.
    std::vector<MSG> got;
    for (int waited = 0; waited < ms; waited += 5) {
      MSG m;
      while (os::PeekMessageA(&m, w.window, socket_message, socket_message, PM_REMOVE)) got.push_back(m);
      os::Sleep(5);
    }
    return got;
  }

  int select_on(SOCKET s, long events) { return os::WSAAsyncSelect(s, w.window, socket_message, events); }
};

// The low 16 bits of lParam hold the event and the high 16 bits the error, so a refused connect
// (10061, 0x274D) with FD_CONNECT (0x10) gives 0x274D0010.
LPARAM event(long e, int error = 0) { return static_cast<LPARAM>((static_cast<uint32_t>(error) << 16) | e); }

TEST_F(AsyncSelect, ReadIsPostedOnceAndReenabledByRecv) {
  SOCKET s = udp_socket();
  ASSERT_EQ(select_on(s, FD_READ), 0);
  // Both datagrams are queued before the first collect, yet one message is expected: FD_READ stays
  // disabled from its posting until a receive.
  send_to(s, s, "one");
  send_to(s, s, "two");
  auto got = collect();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(s));
  EXPECT_EQ(got[0].lParam, event(FD_READ));

  char b[8];
  // Takes only the datagram "one". This receive enables FD_READ again, and as "two" is still
  // waiting, the next message follows at once.
  EXPECT_EQ(os::recv(s, b, sizeof b, 0), 3);
  EXPECT_EQ(collect().size(), 1u) << "data remains after the first receive";
  EXPECT_EQ(os::recv(s, b, sizeof b, 0), 3);
  EXPECT_EQ(collect().size(), 0u);
  EXPECT_EQ(os::recv(s, b, sizeof b, 0), SOCKET_ERROR) << "the socket became non-blocking";
  EXPECT_EQ(os::WSAGetLastError(), os::WSAEWOULDBLOCK);

  send_to(s, s, "three");
  EXPECT_EQ(collect().size(), 1u);
  EXPECT_EQ(collect().size(), 0u) << "not again until received";
  // "three" has still not been received, so the new selection finds data waiting and posts without
  // any new arrival.
  ASSERT_EQ(select_on(s, FD_READ), 0);
  EXPECT_EQ(collect().size(), 1u) << "a new selection enables it again";

  ASSERT_EQ(select_on(s, 0), 0);
  // Takes "three" off the queue first. Otherwise the silence after "four" could come from the
  // missing receive instead of the mask of 0.
  os::recv(s, b, sizeof b, 0);
  send_to(s, s, "four");
  EXPECT_EQ(collect().size(), 0u) << "a mask of 0 stops the messages";
  os::closesocket(s);
}

TEST_F(AsyncSelect, AcceptIsPostedOnceAndReenabledByAccept) {
  // connected first: a blocking connect on this thread would dispatch the
  // messages itself, as the platform's own blocking hook does
  SOCKET listener = tcp_listener();
  sockaddr_in a = name_of(listener);
  SOCKET c1 = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET c2 = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(os::connect(c1, as_address(a), sizeof a), 0);
  ASSERT_EQ(os::connect(c2, as_address(a), sizeof a), 0);
  // Both connections are already waiting when the selection is made, so a single FD_ACCEPT stands
  // for the two until the first accept.
  ASSERT_EQ(select_on(listener, FD_ACCEPT | FD_READ), 0);
  auto got = collect();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lParam, event(FD_ACCEPT));
  SOCKET s1 = os::accept(listener, nullptr, nullptr);
  ASSERT_NE(s1, INVALID_SOCKET);
  got = collect();
  ASSERT_EQ(got.size(), 1u) << "a second connection is waiting";
  SOCKET s2 = os::accept(listener, nullptr, nullptr);
  EXPECT_EQ(collect().size(), 0u);
  for (SOCKET s : {c1, c2, s1, s2, listener}) os::closesocket(s);
}

TEST_F(AsyncSelect, CloseAndConnectCarryTheirErrors) {
  {
    tcp_pair pair;
    ASSERT_EQ(select_on(pair.server, FD_READ | FD_CLOSE), 0);
    os::closesocket(pair.client);
    // The number just closed may be given to a new socket, so the pair must not keep it.
    pair.client = INVALID_SOCKET;
    auto got = collect();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, event(FD_CLOSE));
  }
  {
    // data still unread when the peer closes: FD_READ first, FD_CLOSE once it is read
    tcp_pair pair;
    ASSERT_EQ(select_on(pair.server, FD_READ | FD_CLOSE), 0);
    os::send(pair.client, "abc", 3, 0);
    auto got = collect();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, event(FD_READ));
    os::closesocket(pair.client);
    pair.client = INVALID_SOCKET;
    EXPECT_EQ(collect().size(), 0u);
    char b[8];
    EXPECT_EQ(os::recv(pair.server, b, sizeof b, 0), 3);
    got = collect();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, event(FD_CLOSE));
  }
  SOCKET listener = tcp_listener();
  sockaddr_in open_port = name_of(listener);
  // Bound only to obtain a port number. Once it is closed no TCP listener is expected on that
  // port, so a connect there is refused.
  SOCKET probe = udp_socket();
  sockaddr_in closed_port = name_of(probe);
  os::closesocket(probe);
  const struct {
    sockaddr_in to;
    int error;
  } cases[] = {{open_port, 0}, {closed_port, os::WSAECONNREFUSED}};
  for (auto c : cases) {
    SOCKET s = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(select_on(s, FD_CONNECT), 0);
    const int rc = os::connect(s, as_address(c.to), sizeof c.to);
    // Selecting made the socket non-blocking, so connect answers WSAEWOULDBLOCK even for the open
    // port. Success or refusal shows only in the high half of the FD_CONNECT message.
    ASSERT_EQ(rc, SOCKET_ERROR);
    ASSERT_EQ(os::WSAGetLastError(), os::WSAEWOULDBLOCK);
    auto got = collect();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, event(FD_CONNECT, c.error));
    os::closesocket(s);
  }
  os::closesocket(listener);
}

TEST_F(AsyncSelect, WriteIsPostedWhenSendingIsPossibleAndAfterABlockedSend) {
  tcp_pair pair;
  ASSERT_EQ(select_on(pair.server, FD_WRITE), 0);
  auto got = collect();
  ASSERT_EQ(got.size(), 1u) << "a connected socket can send at once";
  EXPECT_EQ(got[0].lParam, event(FD_WRITE));
  EXPECT_EQ(os::send(pair.server, "abc", 3, 0), 3);
  EXPECT_EQ(collect().size(), 0u) << "a send that succeeds enables nothing";

  // fill the buffers while the peer reads nothing, until a send is refused
  std::string block(65536, 'x');
  // Starts at 3 for the "abc" sent above, which the peer has not read yet and which the draining
  // loop has to take out as well.
  long total = 3;
  int sent = 0;
  // A send may take only part of the block, so the bytes accepted are added up, not the blocks.
  // The 10000 rounds, about 655 MB, end the loop should no send ever be refused; sent then stays
  // positive and the assertion below fails.
  for (int i = 0; i < 10000 && (sent = os::send(pair.server, block.data(), int(block.size()), 0)) > 0; ++i)
    total += sent;
  ASSERT_EQ(sent, SOCKET_ERROR);
  ASSERT_EQ(os::WSAGetLastError(), os::WSAEWOULDBLOCK);
  EXPECT_EQ(collect().size(), 0u) << "nothing while the buffers stay full";
  char sink[65536];
  // The client was never selected and still blocks, so each receive waits for data. Stopping at
  // exactly total bytes keeps the loop from waiting for more than was sent.
  for (long read = 0; read < total;) {
    int n = os::recv(pair.client, sink, sizeof sink, 0);
    ASSERT_GT(n, 0);
    read += n;
  }
  got = collect(500);
  ASSERT_EQ(got.size(), 1u) << "once the peer has read";
  EXPECT_EQ(got[0].lParam, event(FD_WRITE));
  EXPECT_EQ(collect().size(), 0u);

  SOCKET unconnected = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(select_on(unconnected, FD_WRITE), 0);
  EXPECT_EQ(collect().size(), 0u) << "a socket that never connected cannot send";
  os::closesocket(unconnected);
}

TEST_F(AsyncSelect, GetMessageWakesForASocketEvent) {
  SOCKET s = udp_socket();
  SOCKET peer = udp_socket();
  ASSERT_EQ(select_on(s, FD_READ), 0);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    os::Sleep(30);
    send_to(peer, s, "x");
    // Waits up to 3 seconds for the main thread to report its wake-up. If no socket message came,
    // the post below wakes GetMessageA with another number, so the test fails instead of hanging.
    for (int i = 0; i < 300 && !done; ++i) os::Sleep(10);
    os::PostMessageA(w.window, WM_USER + 9, 0, 0); // a bound on the wait below
  });
  MSG m;
  EXPECT_EQ(os::GetMessageA(&m, nullptr, 0, 0), 1);
  done = true;
  EXPECT_EQ(m.message, socket_message);
  EXPECT_EQ(m.hwnd, w.window);
  // The thread uses done, s and peer by reference, so it must end before the sockets are closed
  // and the locals go away.
  sender.join();
  os::closesocket(s);
  os::closesocket(peer);
}

TEST_F(AsyncSelect, RejectsUnknownWindowAndNonSocket) {
  SOCKET s = udp_socket();
  if (!tolvar::test::running_under_wine()) { // Wine takes any window
    EXPECT_EQ(os::WSAAsyncSelect(s, reinterpret_cast<HWND>(uintptr_t{0x7FFF0000}), socket_message, FD_READ),
              SOCKET_ERROR);
    EXPECT_EQ(os::WSAGetLastError(), os::WSAEINVAL);
  }
  EXPECT_EQ(os::WSAAsyncSelect(0x7FFFFF00, w.window, socket_message, FD_READ), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), os::WSAENOTSOCK);
  os::closesocket(s);
}

} // namespace
} // namespace tolvar::test
