// The multithreaded mode: each matched call on a thread of its own. The
// mode stays on for the life of the process once switched on, so each test
// runs in a child process of its own (a death test that exits with 0 when
// every check held, or the number of the first check that failed).
#include "server_support.hpp"

#include "server/request_threads.hpp"
#include "support/pipes/one_byte_pipe.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace server_test;
using clock_type = std::chrono::steady_clock;
namespace os = tolvar::os;

namespace {

// Records the thread of every call to version 5, then dispatches as usual.
std::mutex seen_lock;
std::vector<std::thread::id> seen;
void recording_dispatch(svc_request *request, xprt_handle *xprt) {
  {
    std::lock_guard<std::mutex> hold(seen_lock);
    seen.push_back(std::this_thread::get_id());
  }
  dispatch(request, xprt);
}

// The server's loop on its own thread in the multithreaded mode; stops it
// at the end of the scope.
struct threaded_server {
  HANDLE thread;
  threaded_server() {
    RPCControl(20, 0);
    thread = svc_mt_server_run(svc_run);
  }
  ~threaded_server() {
    svc_mt_interrupt(0);
    for (int i = 0; i < 300 && svc_mt_check_status() == 0; ++i) os::Sleep(10);
    os::CloseHandle(thread);
  }
};

bool reply_of(const std::string &bytes, uint32_t xid, uint32_t value) {
  reply r;
  return parse(bytes, &r) && r.xid == xid && r.status == SUCCESS && r.rest == std::vector<uint32_t>{value};
}

uint16_t port_of(SOCKET s) {
  sockaddr_in address{};
  int length = sizeof address;
  os::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
  return os::ntohs(address.sin_port);
}

// Version 7, procedure 1: waits (5 s at most) until as many calls as its
// argument have arrived, then answers whether they did, and whether the
// transport the routine was given names the caller whose port is the
// second argument.
std::atomic<uint32_t> arrived{0};
int32_t two_words(xdr_stream *xdrs, uint32_t *words) {
  return xdr_u_long(xdrs, &words[0]) && xdr_u_long(xdrs, &words[1]);
}
void meeting_dispatch(svc_request *, xprt_handle *xprt) {
  uint32_t args[2] = {0, 0};
  if (!svc_getargs(xprt, (xdr_proc)two_words, args)) return (void)svcerr_decode(xprt);
  ++arrived;
  auto until = clock_type::now() + std::chrono::seconds(5);
  while (arrived.load() < args[0] && clock_type::now() < until) os::Sleep(1);
  uint32_t answer = (arrived.load() >= args[0] ? 1 : 0) | (xprt->xp_peer_addr.sin_port == os::htons(args[1]) ? 2 : 0);
  svc_sendreply(xprt, (xdr_proc)xdr_u_long, &answer);
}

// Two calls to one UDP transport whose routines wait for each other: they
// can only both succeed on two threads at once, and each reply finds its
// own caller.
int udp_calls_run_on_threads_at_once() {
  CHECK_OR_EXIT(1, svc_register(nullptr, prog, 7, meeting_dispatch, 0) == 1);
  xprt_handle *xprt = udp_transport();
  threaded_server server;
  udp_peer first, second;
  first.send_to(xprt->xp_local_port, call({.xid = 1, .proc = proc_null})); // binds its port
  std::string bytes;
  CHECK_OR_EXIT(2, first.receive(&bytes, 3000));
  second.send_to(xprt->xp_local_port, call({.xid = 2, .proc = proc_null}));
  CHECK_OR_EXIT(3, second.receive(&bytes, 3000));
  first.send_to(xprt->xp_local_port, call({.xid = 11, .vers = 7, .proc = 1, .args = {2, port_of(first.s)}}));
  second.send_to(xprt->xp_local_port, call({.xid = 12, .vers = 7, .proc = 1, .args = {2, port_of(second.s)}}));
  CHECK_OR_EXIT(4, first.receive(&bytes, 8000) && reply_of(bytes, 11, 3));
  CHECK_OR_EXIT(5, second.receive(&bytes, 8000) && reply_of(bytes, 12, 3));
  // the transport stays in the registered set throughout
  CHECK_OR_EXIT(6, svc_fd_isset(xprt->xp_socket, nullptr) == 1);
  return 0;
}

// Version 8, procedure 1: sleeps the milliseconds of its argument and
// answers them, noting how many request threads live and how many calls
// run at that moment.
std::atomic<int> running_now{0}, most_running{0}, most_live{0};
void raise_to(std::atomic<int> &most, int value) {
  for (int seen = most.load(); value > seen && !most.compare_exchange_weak(seen, value);) {
  }
}
void counting_dispatch(svc_request *, xprt_handle *xprt) {
  uint32_t ms = 0;
  if (!svc_getargs(xprt, (xdr_proc)xdr_u_long, &ms)) return (void)svcerr_decode(xprt);
  raise_to(most_running, ++running_now);
  raise_to(most_live, tolvar::server::request_threads_live());
  os::Sleep(ms);
  --running_now;
  svc_sendreply(xprt, (xdr_proc)xdr_u_long, &ms);
}

// 1,000 sleeping UDP calls (at most 100 outstanding: the calls beyond the
// bound wait in the socket's buffer, which holds a few hundred) and 40 TCP
// connections each with a sleeping call, against a bound of 8 threads:
// every call is answered, and no more than 8 threads ever live.
int sleeping_calls_beyond_the_thread_bound_wait_their_turn() {
  CHECK_OR_EXIT(1, RPCControl(RPC_CONTROL_REQUEST_THREAD_LIMIT, 0) == 0);
  CHECK_OR_EXIT(2, RPCControl(RPC_CONTROL_REQUEST_THREAD_LIMIT, 8) == 1);
  CHECK_OR_EXIT(3, svc_register(nullptr, prog, 8, counting_dispatch, 0) == 1);
  xprt_handle *udp = udp_transport();
  xprt_handle *listener = tcp_transport();
  threaded_server server;
  constexpr int calls = 1000, window = 100, peers = 10;
  udp_peer peer[peers];
  int sent = 0, answered = 0;
  std::vector<bool> seen(calls, false);
  auto until = clock_type::now() + std::chrono::seconds(60);
  while (answered < calls && clock_type::now() < until) {
    for (; sent < calls && sent - answered < window; ++sent)
      peer[sent % peers].send_to(udp->xp_local_port,
                                 call({.xid = uint32_t(sent + 1), .vers = 8, .proc = 1, .args = {2}}));
    std::string bytes;
    reply r;
    for (udp_peer &p : peer)
      while (p.receive(&bytes, 1) && parse(bytes, &r))
        if (r.xid >= 1 && r.xid <= uint32_t(calls) && !seen[r.xid - 1] && r.status == SUCCESS) {
          seen[r.xid - 1] = true;
          ++answered;
        }
  }
  CHECK_OR_EXIT(4, answered == calls);
  std::vector<std::unique_ptr<tcp_peer>> connections;
  for (int i = 0; i < 40; ++i) {
    connections.push_back(std::make_unique<tcp_peer>(listener->xp_local_port));
    connections.back()->send_raw(
        tcp_peer::record(call({.xid = uint32_t(5000 + i), .vers = 8, .proc = 1, .args = {20}})));
  }
  for (int i = 0; i < 40; ++i) {
    std::string bytes;
    CHECK_OR_EXIT(5, connections[i]->receive_record(&bytes, 20000) && reply_of(bytes, uint32_t(5000 + i), 20));
  }
  CHECK_OR_EXIT(6, most_running.load() <= 8 && most_live.load() <= 8);
  // the bound was reached, so the calls beyond it did wait
  CHECK_OR_EXIT(7, most_running.load() == 8);
  return 0;
}

int pipelined_calls_run_in_order_on_one_request_thread() {
  CHECK_OR_EXIT(1, svc_register(nullptr, prog, 5, recording_dispatch, 0) == 1);
  xprt_handle *listener = tcp_transport();
  threaded_server server;
  tcp_peer peer(listener->xp_local_port);
  for (int i = 0; i < 200 && xprt_count(XPRT_KIND_TCP_CONN) == 0; ++i) os::Sleep(10);
  xprt_handle *conn = xprt_get(XPRT_KIND_TCP_CONN, 0);
  CHECK_OR_EXIT(2, conn != nullptr);
  SOCKET s = conn->xp_socket;
  peer.send_raw(tcp_peer::record(call({.xid = 1, .vers = 5, .proc = proc_sleep, .args = {300}})) +
                tcp_peer::record(call({.xid = 2, .vers = 5, .proc = proc_add, .args = {1, 1}})));
  std::string first, second;
  CHECK_OR_EXIT(3, peer.receive_record(&first, 3000) && reply_of(first, 1, 300));
  CHECK_OR_EXIT(4, peer.receive_record(&second, 3000) && reply_of(second, 2, 2));
  {
    std::lock_guard<std::mutex> hold(seen_lock);
    CHECK_OR_EXIT(5, seen.size() == 2 && seen[0] == seen[1] && seen[0] != std::this_thread::get_id());
  }
  // the connection goes back to the loop, which serves it again
  for (int i = 0; i < 200 && !svc_fd_isset(s, nullptr); ++i) os::Sleep(10);
  CHECK_OR_EXIT(6, svc_fd_isset(s, nullptr) == 1);
  peer.send_raw(tcp_peer::record(call({.xid = 3, .proc = proc_add, .args = {2, 2}})));
  CHECK_OR_EXIT(7, peer.receive_record(&first, 3000) && reply_of(first, 3, 4));
  // a peer that goes away leaves a dead connection that its thread destroys
  peer.close();
  for (int i = 0; i < 300 && xprt_count(XPRT_KIND_TCP_CONN) != 0; ++i) os::Sleep(10);
  CHECK_OR_EXIT(8, xprt_count(XPRT_KIND_TCP_CONN) == 0);
  return 0;
}

// The loop waits on the sockets of connections that request threads hold;
// connections that die on their threads close those sockets under its
// wait, and connections that call while their transport is out (the
// second of two pipelined calls) must neither be served twice nor stall.
int connections_that_die_on_their_threads_leave_the_loop_serving() {
  xprt_handle *listener = tcp_transport();
  threaded_server server;
  for (int round = 0; round < 20; ++round) {
    tcp_peer peer(listener->xp_local_port);
    peer.send_raw(tcp_peer::record(call({.xid = 1, .proc = proc_sleep, .args = {5}})) +
                  tcp_peer::record(call({.xid = 2, .proc = proc_add, .args = {uint32_t(round), 1}})));
    std::string first, second;
    CHECK_OR_EXIT(1, peer.receive_record(&first, 3000) && reply_of(first, 1, 5));
    CHECK_OR_EXIT(2, peer.receive_record(&second, 3000) && reply_of(second, 2, uint32_t(round) + 1));
    if (round % 2)
      peer.close(); // else a call arrives while the transport is out, then the peer goes
    else
      peer.send_raw(tcp_peer::record(call({.xid = 3, .proc = proc_sleep, .args = {5}})));
    if (round % 2 == 0) CHECK_OR_EXIT(3, peer.receive_record(&first, 3000) && reply_of(first, 3, 5));
  }
  for (int i = 0; i < 300 && xprt_count(XPRT_KIND_TCP_CONN) != 0; ++i) os::Sleep(10);
  CHECK_OR_EXIT(4, xprt_count(XPRT_KIND_TCP_CONN) == 0);
  // the loop still runs and serves
  CHECK_OR_EXIT(5, svc_mt_check_status() == 0);
  tcp_peer last(listener->xp_local_port);
  last.send_raw(tcp_peer::record(call({.xid = 9, .proc = proc_add, .args = {2, 2}})));
  std::string bytes;
  CHECK_OR_EXIT(6, last.receive_record(&bytes, 3000) && reply_of(bytes, 9, 4));
  return 0;
}

// Version 6: procedures that leave state on their thread, look at it, or
// leave a window; each answers the thread's id.
enum : uint32_t { proc_dirty = 10, proc_look = 11, proc_window = 12 };
struct thread_view {
  int error;
  FARPROC hook;
  bool message;
};
thread_view looked;

int TOLVAR_CALLBACK probe_hook() { return FALSE; }

LRESULT TOLVAR_CALLBACK plain_window(HWND w, UINT m, WPARAM wp, LPARAM lp) { return os::DefWindowProcA(w, m, wp, lp); }

// The hook a thread has before it sets one.
FARPROC fresh_hook() {
  FARPROC hook = nullptr;
  std::thread([&] {
    hook = os::WSASetBlockingHook(reinterpret_cast<FARPROC>(probe_hook));
    os::WSAUnhookBlockingHook();
  }).join();
  return hook;
}

void state_dispatch(svc_request *request, xprt_handle *xprt) {
  switch (request->req_procedure) {
  case proc_dirty:
    os::WSASetBlockingHook(reinterpret_cast<FARPROC>(probe_hook));
    os::PostMessageA(nullptr, WM_USER + 5, 0, 0);
    break;
  case proc_look: {
    MSG message;
    thread_view view;
    view.message = os::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) != 0;
    view.error = os::WSAGetLastError();
    view.hook = os::WSASetBlockingHook(reinterpret_cast<FARPROC>(probe_hook));
    os::WSAUnhookBlockingHook();
    std::lock_guard<std::mutex> hold(seen_lock);
    looked = view;
    break;
  }
  case proc_window: {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = plain_window;
    window_class.lpszClassName = "tolvar-request-window";
    os::RegisterClassA(&window_class);
    os::CreateWindowExA(0, window_class.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                        nullptr);
    break;
  }
  default:
    break;
  }
  uint32_t id = os::GetCurrentThreadId();
  // the call's own socket error, which the next call must not see
  if (request->req_procedure == proc_dirty) os::WSASetLastError(4242);
  svc_sendreply(xprt, (xdr_proc)xdr_u_long, &id);
}

// The thread id that answered a call of version 6.
uint32_t answered_by(udp_peer &peer, uint32_t proc) {
  static uint32_t xid = 100;
  peer.send_to(udp_transport()->xp_local_port, call({.xid = ++xid, .vers = 6, .proc = proc}));
  std::string bytes;
  reply r;
  if (!peer.receive(&bytes, 3000) || !parse(bytes, &r) || r.xid != xid || r.rest.size() != 1) return 0;
  return r.rest[0];
}

int a_reused_thread_starts_each_call_afresh() {
  CHECK_OR_EXIT(1, svc_register(nullptr, prog, 6, state_dispatch, 0) == 1);
  FARPROC fresh = fresh_hook();
  udp_transport();
  threaded_server server;
  udp_peer peer;
  uint32_t dirty = answered_by(peer, proc_dirty);
  CHECK_OR_EXIT(2, dirty != 0);
  // the reply leaves before the thread has put itself among the waiting
  auto one_waits = [] {
    for (int i = 0; i < 300 && tolvar::server::request_threads_waiting() == 0; ++i) os::Sleep(10);
    return tolvar::server::request_threads_waiting() == 1;
  };
  CHECK_OR_EXIT(10, one_waits());
  // the next call finds the thread waiting, and nothing of the last call
  CHECK_OR_EXIT(3, answered_by(peer, proc_look) == dirty);
  std::unique_lock<std::mutex> hold(seen_lock);
  CHECK_OR_EXIT(4, looked.error == 0);
  CHECK_OR_EXIT(5, looked.hook == fresh);
  CHECK_OR_EXIT(6, !looked.message);
  hold.unlock();
  CHECK_OR_EXIT(11, one_waits());
  // a thread left with a window ends: the next call has another
  uint32_t windowed = answered_by(peer, proc_window);
  CHECK_OR_EXIT(7, windowed != 0);
  // it ends rather than waits: the one waiting thread is the earlier one
  os::Sleep(100);
  CHECK_OR_EXIT(9, tolvar::server::request_threads_waiting() == 0);
  uint32_t next = answered_by(peer, proc_look);
  CHECK_OR_EXIT(8, next != 0 && next != windowed);
  return 0;
}

struct Multithreaded : testing::Test {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Multithreaded, UdpCallsRunOnThreadsAtOnce) {
  EXPECT_EXIT(std::exit(udp_calls_run_on_threads_at_once()), testing::ExitedWithCode(0), "");
}

TEST_F(Multithreaded, SleepingCallsBeyondTheThreadBoundWaitTheirTurn) {
  EXPECT_EXIT(std::exit(sleeping_calls_beyond_the_thread_bound_wait_their_turn()), testing::ExitedWithCode(0), "");
}

TEST_F(Multithreaded, ConnectionsThatDieOnTheirThreadsLeaveTheLoopServing) {
  EXPECT_EXIT(std::exit(connections_that_die_on_their_threads_leave_the_loop_serving()), testing::ExitedWithCode(0),
              "");
}

TEST_F(Multithreaded, AReusedThreadStartsEachCallAfresh) {
  EXPECT_EXIT(std::exit(a_reused_thread_starts_each_call_afresh()), testing::ExitedWithCode(0), "");
}

TEST_F(Multithreaded, PipelinedCallsRunInOrderOnOneRequestThread) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "needs both records in one read";
  EXPECT_EXIT(std::exit(pipelined_calls_run_in_order_on_one_request_thread()), testing::ExitedWithCode(0), "");
}

} // namespace
