// Serving from the program's message loop: socket events reach the hidden
// window's procedure, which polls the registered sockets and serves the ready
// ones, and defers events that come while requests are being served.
#include "window_fixture.hpp"

#include <atomic>
#include <thread>

#include "server/buffered_connection.hpp"
#include "server/tcp.hpp"
#include "support/pipes/one_byte_pipe.hpp"

using namespace server_test;
using namespace tolvar::server;

namespace {

constexpr uint32_t pumping_version = 7;

bool sum_reply(const std::string &bytes, uint32_t xid, uint32_t sum) {
  reply r;
  return parse(bytes, &r) && r.xid == xid && r.status == SUCCESS && r.rest == std::vector<uint32_t>{sum};
}

std::string add_call(uint32_t xid, uint32_t a, uint32_t b) {
  return call({.xid = xid, .proc = proc_add, .args = {a, b}});
}

TEST_F(WindowTest, TheMessageLoopServesUdpAndTcpWithoutSvcRun) {
  xprt_handle *u = udp();
  xprt_handle *listener = tcp();
  ASSERT_TRUE(u && listener);
  ASSERT_TRUE(registered(u) && registered(listener));

  udp_peer datagrams;
  std::string bytes;
  for (uint32_t i = 1; i <= 3; ++i) {
    datagrams.send_to(u->xp_local_port, add_call(i, i, 10));
    EXPECT_TRUE(pump_until([&] { return datagrams.receive(&bytes, 0); }));
    EXPECT_TRUE(sum_reply(bytes, i, i + 10));
  }

  // an accepted connection is hooked like the listener and served by the loop
  tcp_peer stream(listener->xp_local_port);
  ASSERT_TRUE(pump_until([] { return xprt_count(XPRT_KIND_TCP_CONN) == 1; }));
  xprt_handle *conn = xprt_get(XPRT_KIND_TCP_CONN, 0);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(registered(conn));
  for (uint32_t i = 1; i <= 3; ++i) {
    stream.send_raw(tcp_peer::record(add_call(100 + i, i, 20)));
    EXPECT_TRUE(pump_until([&] { return readable_now(stream.s); }));
    EXPECT_TRUE(stream.receive_record(&bytes, 1000));
    EXPECT_TRUE(sum_reply(bytes, 100 + i, i + 20));
  }
  // A connection its peer closed gets no event of its own (FD_CLOSE is not
  // asked for); the next poll, which selects over every registered socket,
  // finds it and destroys it.
  stream.close();
  datagrams.send_to(u->xp_local_port, add_call(4, 4, 10));
  EXPECT_TRUE(pump_until([&] { return datagrams.receive(&bytes, 0); }));
  EXPECT_TRUE(pump_until([] { return xprt_count(XPRT_KIND_TCP_CONN) == 0; }));
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Makes a blocking client call to a peer that never answers, then lets the
// library's default hook dispatch what is still queued: the program's own
// message handling while a call waits. Answers with the version it was
// called as.
SOCKET silent_peer = INVALID_SOCKET;
int nested_events_seen = 0;
// The second call, sent while the first is being dispatched (one sent
// before would be taken with the first, in one receive).
udp_peer *second_caller = nullptr;
uint16_t second_port = 0;

void pumping_dispatch(svc_request *request, xprt_handle *xprt) {
  if (second_caller) second_caller->send_to(second_port, add_call(2, 2, 3));
  sockaddr_in to{};
  int length = sizeof to;
  os::getsockname(silent_peer, reinterpret_cast<sockaddr *>(&to), &length);
  SOCKET s = INVALID_SOCKET;
  rpc_client *client = clntudp_create(&to, prog, 1, timeval{0, 100000}, &s);
  if (client) {
    clnt_call(client, proc_null, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_void, nullptr, timeval{0, 400000});
    clnt_destroy(client);
  }
  for (int i = 0; i < 100 && RPCDefaultHook(); ++i) {
  }
  nested_events_seen = tolvar::rpc_current_task->poll_again;
  uint32_t version = request->req_version;
  svc_sendreply(xprt, (xdr_proc)xdr_u_long, &version);
}

TEST_F(WindowTest, AnEventDuringADispatchIsServedInTheSecondPass) {
  ASSERT_EQ(svc_register(nullptr, prog, pumping_version, pumping_dispatch, 0), 1);
  silent_peer = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in here{};
  here.sin_family = AF_INET;
  here.sin_addr.s_addr = os::htonl(0x7F000001);
  os::bind(silent_peer, reinterpret_cast<sockaddr *>(&here), sizeof here);
  xprt_handle *u = udp();
  ASSERT_NE(u, nullptr);

  udp_peer peer;
  second_caller = &peer;
  second_port = u->xp_local_port;
  peer.send_to(u->xp_local_port, call({.xid = 1, .vers = pumping_version}));
  // one socket message, dispatched once: the first call pumps the event of
  // the second, which waits for the first to finish and is then served by
  // the same message
  MSG m;
  ASSERT_TRUE(
      pump_until([&] { return os::PeekMessageA(&m, tolvar::rpc_current_task->hidden_window, 0, 0, PM_REMOVE); }));
  EXPECT_EQ(m.message, WM_SVC_SOCKET);
  os::DispatchMessageA(&m);
  EXPECT_EQ(nested_events_seen, 1);
  EXPECT_EQ(tolvar::rpc_current_task->poll_again, 0);
  EXPECT_EQ(tolvar::rpc_current_task->poll_depth, 0);
  std::string bytes;
  ASSERT_TRUE(peer.receive(&bytes, 0));
  EXPECT_TRUE(sum_reply(bytes, 1, pumping_version)) << "the pumping call is answered first";
  ASSERT_TRUE(peer.receive(&bytes, 0)) << "the deferred call is served before the message returns";
  EXPECT_TRUE(sum_reply(bytes, 2, 5));

  second_caller = nullptr;
  svc_unregister(prog, pumping_version);
  os::closesocket(silent_peer);
}

TEST_F(WindowTest, FdCloseIsReportedAndNothingIsServed) {
  xprt_handle *u = udp();
  udp_peer peer;
  peer.send_to(u->xp_local_port, add_call(9, 1, 1));
  EXPECT_EQ(WinSockEventProc(tolvar::rpc_current_task->hidden_window, WM_SVC_SOCKET, u->xp_socket, FD_CLOSE), 0);
  EXPECT_EQ(reports(), std::vector<std::string>{"WinSockEventProc: FD_CLOSE received"});
  std::string bytes;
  EXPECT_FALSE(peer.receive(&bytes, 0));
  EXPECT_EQ(tolvar::rpc_current_task->poll_set->fd_count, 0u);
}

// The event procedure's answers to messages it does not poll for. The
// platform's select and DefWindowProcA are replaced to see what reaches them.
int selects;
MSG defaulted;

int counting_select(int, os::socket_list *read, os::socket_list *, os::socket_list *, const timeval *) {
  ++selects;
  read->count = 0;
  return 0;
}

LRESULT recording_default(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  defaulted = MSG{w, m, wp, lp, 0, {0, 0}};
  return 77;
}

int failing_select(int, os::socket_list *, os::socket_list *, os::socket_list *, const timeval *) {
  return SOCKET_ERROR;
}

// Another thread's svc_getreqset starting while this poll runs.
int select_while_another_thread_serves(int, os::socket_list *read, os::socket_list *, os::socket_list *,
                                       const timeval *) {
  ++tolvar::rpc_current_task->poll_depth;
  read->count = 0;
  return 0;
}

TEST_F(WindowTest, EventsThatAreNotPolled) {
  xprt_handle *u = udp();
  HWND hidden = tolvar::rpc_current_task->hidden_window;
  SOCKET s = u->xp_socket;
  swapped select(os::calls.select, counting_select);
  swapped def(os::calls.DefWindowProcA, recording_default);
  selects = 0;

  EXPECT_EQ(WinSockEventProc(hidden, WM_USER + 5, 3, 4), 77) << "other messages go to DefWindowProcA unchanged";
  EXPECT_EQ(defaulted.hwnd, hidden);
  EXPECT_EQ(defaulted.message, UINT(WM_USER + 5));
  EXPECT_EQ(defaulted.wParam, WPARAM(3));
  EXPECT_EQ(defaulted.lParam, LPARAM(4));

  EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, s + 1000, FD_READ), 0) << "a socket that is not served";
  EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, s, FD_WRITE), 0) << "an event that is not polled for";
  tolvar::rpc_current_task->poll_depth = 1;
  EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, s, FD_READ), 0) << "requests are being served";
  EXPECT_EQ(tolvar::rpc_current_task->poll_again, 1);
  tolvar::rpc_current_task->poll_depth = 0;
  tolvar::rpc_current_task->poll_again = 0;
  EXPECT_EQ(selects, 0);

  svc_fd_set(INVALID_SOCKET, nullptr);
  EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, INVALID_SOCKET, FD_READ), 0);
  svc_fd_clr(INVALID_SOCKET, nullptr);
  EXPECT_EQ(selects, 0);

  EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, s, FD_ACCEPT), 0);
  EXPECT_EQ(selects, 1) << "one select over the registered set";
  EXPECT_EQ(reports(), std::vector<std::string>{"WinSockEventProc: INVALID_SOCKET"});
}

TEST_F(WindowTest, PollFailuresAreReported) {
  xprt_handle *u = udp();
  HWND hidden = tolvar::rpc_current_task->hidden_window;
  udp_peer peer;
  peer.send_to(u->xp_local_port, add_call(3, 1, 2));
  {
    swapped select(os::calls.select, failing_select);
    EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, u->xp_socket, FD_READ), 0);
    EXPECT_EQ(tolvar::rpc_current_task->poll_set->fd_count, 0u);
  }
  {
    swapped select(os::calls.select, select_while_another_thread_serves);
    EXPECT_EQ(WinSockEventProc(hidden, WM_SVC_SOCKET, u->xp_socket, FD_READ), 0);
    tolvar::rpc_current_task->poll_depth = 0;
  }
  EXPECT_EQ(reports(), (std::vector<std::string>{"svc_poll: - select failed", "WinSockEventProc: busy???"}));
  std::string bytes;
  EXPECT_FALSE(peer.receive(&bytes, 0)) << "nothing was served";
  EXPECT_TRUE(pump_until([&] { return peer.receive(&bytes, 0); })) << "the next event serves the call";
  EXPECT_TRUE(sum_reply(bytes, 3, 3));
}

// Buffered connections (RPCControl 30) served from the message loop alone:
// replies that waited leave as the peer reads them, with no further input to
// wake the server (FD_WRITE), and a connection that holds half a record or
// takes none of its replies is ended at its deadline (the hidden window's
// timer), again with nothing arriving.
struct buffered_mode {
  DWORD saved_limit = stall_limit_ms;
  uint32_t saved_mode = tolvar::rpc_current_task->tcp_record_limit;
  buffered_mode() { RPCControl(30, 1); }
  ~buffered_mode() {
    tolvar::rpc_current_task->tcp_record_limit = saved_mode;
    stall_limit_ms = saved_limit;
  }
};

std::string pipelined_calls(int count) {
  std::string cred = unix_body(1, std::string(255, 'm'), 1, 1, std::vector<int32_t>(16, 7));
  std::string calls;
  for (int i = 0; i < count; ++i)
    calls += tcp_peer::record(call({.xid = uint32_t(i), .proc = proc_whoami, .flavor = AUTH_UNIX, .cred = cred}));
  return calls;
}

TEST_F(WindowTest, BufferedConnectionsSendWhatWaitsAndEndAtTheirDeadlines) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "a thousand calls a byte at a time outlast the test's bounds";
  buffered_mode mode;
  stall_limit_ms = 30000;
  xprt_handle *listener = tcp();
  ASSERT_NE(listener, nullptr);
  tcp_peer reader(listener->xp_local_port);
  ASSERT_TRUE(pump_until([] { return xprt_count(XPRT_KIND_TCP_CONN) == 1; }));
  xprt_handle *conn = xprt_get(XPRT_KIND_TCP_CONN, 0);
  ASSERT_NE(buffered_of(conn), nullptr);
  // a small send buffer, so that replies wait with the connection soon
  int small = 4096;
  os::setsockopt(conn->xp_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&small), sizeof small);

  constexpr int calls = 1000;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    reader.send_raw(pipelined_calls(calls));
    sent = true;
  });
  bool all_sent = pump_until([&] { return sent.load(); }, 10000);
  sender.join();
  ASSERT_TRUE(all_sent);
  ASSERT_TRUE(pump_until([&] { return buffered_unsent(buffered_of(conn)); }));
  pump_until([] { return false; }, 200); // the calls still buffered are served
  ASSERT_TRUE(buffered_unsent(buffered_of(conn)));

  // the peer reads; within a time well below the stall limit, so that only
  // the socket's FD_WRITE can have sent the rest
  std::atomic<int> replies{0};
  std::thread receiving([&] {
    std::string bytes;
    while (replies < calls && reader.receive_record(&bytes, 10000)) ++replies;
  });
  pump_until([&] { return replies.load() == calls; }, 10000);
  receiving.join();
  ASSERT_EQ(replies.load(), calls);
  ASSERT_EQ(xprt_count(XPRT_KIND_TCP_CONN), 1);
  EXPECT_FALSE(buffered_unsent(buffered_of(conn)));

  // then nothing arrives any more: half a record, and replies never read;
  // the reader's connection, idle, stays
  stall_limit_ms = 300;
  tcp_peer half(listener->xp_local_port);
  tcp_peer deaf(listener->xp_local_port);
  ASSERT_TRUE(pump_until([] { return xprt_count(XPRT_KIND_TCP_CONN) == 3; }));
  for (int i = 1; i < 3; ++i) {
    xprt_handle *c = xprt_get(XPRT_KIND_TCP_CONN, i);
    os::setsockopt(c->xp_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&small), sizeof small);
  }
  std::string record = tcp_peer::record(add_call(1, 1, 2));
  half.send_raw(record.substr(0, record.size() / 2));
  // (the server may end it before it has sent all)
  std::thread deaf_sender([&] {
    std::string bytes = pipelined_calls(calls);
    os::send(deaf.s, bytes.data(), int(bytes.size()), 0);
  });
  EXPECT_TRUE(pump_until([] { return xprt_count(XPRT_KIND_TCP_CONN) == 1; }, 10000));
  deaf_sender.join();
  EXPECT_EQ(xprt_get(XPRT_KIND_TCP_CONN, 0), conn);
  EXPECT_TRUE(half.closed_by_server(1000));
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace
