// Blocking hooks inside real client calls: the hook runs while a UDP or TCP
// call waits for its reply, a cancel from the hook ends the call, the drop
// hook sorts the thread's messages, and console mode keeps hooks out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "client/broadcast.hpp"
#include "client_test.hpp"
#include "fake_peer.hpp"
#include "support/wine.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;
namespace os = tolvar::os;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr uint32_t program = 0x20000066u;

// What the hooks saw.
int hook_runs;
// Holds one RPCIsBlocking answer for each run of watching_hook or cancelling_hook;
// counting_drop_hook adds none. Hooks take no arguments, so they can report only through globals,
// which must be cleared before each measured call.
std::vector<int32_t> blocking_seen;

// Returning 0 follows the Winsock rule for blocking hooks: no message was handled, so there is no
// reason to call the hook again at once.
int32_t TOLVAR_CALLBACK watching_hook() {
  ++hook_runs;
  blocking_seen.push_back(RPCIsBlocking());
  return 0;
}

// The drop hook's own result is passed on, so the waiting call behaves as if RPCDropHook had been
// installed directly.
int32_t TOLVAR_CALLBACK counting_drop_hook() {
  ++hook_runs;
  return RPCDropHook();
}

// The blocking state is noted before the cancel, so the value recorded is the one that holds while
// the call is still waiting.
int32_t TOLVAR_CALLBACK cancelling_hook() {
  ++hook_runs;
  blocking_seen.push_back(RPCIsBlocking());
  RPCCancelBlockingCall();
  return 0;
}

// A call header without credentials is ten words, 40 bytes, so the two arguments stand at offsets
// 40 and 44. For the pair 40 and 2 the reply holds 42.
bytes sum_of(const bytes &call) {
  return fake::success_reply(call, words{}.u32(fake::word_at(call, 40) + fake::word_at(call, 44)).data);
}

// A datagram the broadcast would send goes nowhere.
int swallowing_sendto(SOCKET, const char *, int length, int, const sockaddr *, int) { return length; }

// Every test starts with console mode off, because no hook can be installed while it is on, and
// with the hook records empty.
class HooksInCalls : public library {
protected:
  int32_t saved_console = 0;
  void SetUp() override {
    library::SetUp();
    saved_console = tolvar::rpc_current_task->console_mode;
    tolvar::rpc_current_task->console_mode = 0;
    hook_runs = 0;
    blocking_seen.clear();
  }
  void TearDown() override {
    // The hook is removed with console mode off, the mode in which hooks are installed; the saved
    // mode may be the other one, so it comes back only afterwards.
    tolvar::rpc_current_task->console_mode = 0;
    RPCUnsetBlockingHook();
    tolvar::rpc_current_task->console_mode = saved_console;
    // The cancelling test shortens this unit to 10, and it is a global that would otherwise carry
    // over into later tests.
    tolvar::client::broadcast_wait_unit_ms = 1000;
    library::TearDown();
  }

  // One call of each transport to a peer that answers after `delay_ms` (or
  // never, with a negative delay), waiting at most `timeout`.
  struct peers {
    // The delay is slept on the server's thread, so the client's thread is really waiting
    // meanwhile. With a negative delay UDP sends no datagram, and TCP sends nothing but keeps the
    // connection open, so the client sees silence and not a closed peer.
    explicit peers(int delay_ms)
        : udp([delay_ms](const bytes &call, const sockaddr_in &) {
            if (delay_ms < 0) return std::vector<bytes>{};
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            return std::vector<bytes>{sum_of(call)};
          }),
          tcp([delay_ms](const bytes &call) {
            if (delay_ms < 0) return fake::tcp_server::answer{};
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            return fake::tcp_server::answer{{sum_of(call)}};
          }) {}
    fake::udp_server udp;
    fake::tcp_server tcp;
  };
  // The sum is checked only on success, since it stays 0 after a time-out or a cancel; judging the
  // status is left to the caller.
  static rpc_status call(rpc_client *client, timeval timeout) {
    pair args{40, 2};
    int32_t sum = 0;
    rpc_status status = clnt_call(client, 2, filter(xdr_pair), &args, filter(xdr_int), &sum, timeout);
    if (status == RPC_STAT_SUCCESS) {
      EXPECT_EQ(sum, 42);
    }
    return status;
  }
  static rpc_client *udp_client(const peers &p) {
    sockaddr_in a = p.udp.address();
    SOCKET s = INVALID_SOCKET;
    // The retry interval of 250 ms is longer than the delays of 100 and 150 ms used here, so an
    // answer normally arrives before a second request is sent.
    return clntudp_create(&a, program, 1, ms(250), &s);
  }
  static rpc_client *tcp_client(const peers &p) {
    sockaddr_in a = p.tcp.address();
    SOCKET s = INVALID_SOCKET;
    return clnttcp_create(&a, program, 1, &s, 0, 0);
  }
};

TEST_F(HooksInCalls, HookRunsWhileUdpAndTcpCallsWait) {
  peers p(150);
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    rpc_client *client = tcp ? tcp_client(p) : udp_client(p);
    ASSERT_NE(client, nullptr);
    hook_runs = 0;
    blocking_seen.clear();
    // The hook goes in after the client exists, so the runs counted belong to the call and not to
    // connecting.
    RPCSetBlockingHook(watching_hook);
    EXPECT_EQ(call(client, ms(3000)), RPC_STAT_SUCCESS);
    RPCUnsetBlockingHook();
    clnt_destroy(client);
    if (hook_runs == 0) SKIP_UNDER_WINE("never calls a blocking hook while a socket call waits");
    EXPECT_GT(hook_runs, 0);
    // all_of is true for an empty list, so this says something only together with the check above
    // that the hook ran at all.
    EXPECT_TRUE(std::all_of(blocking_seen.begin(), blocking_seen.end(), [](int32_t b) { return b == 1; }));
    EXPECT_EQ(RPCIsBlocking(), 0);
  }
}

// The peers never answer, so a cancel that got lost would show as a time-out after 3000 ms, well
// past the 1500 ms allowed below.
TEST_F(HooksInCalls, HookThatCancelsEndsTheCallInterrupted) {
  tolvar::client::broadcast_wait_unit_ms = 10; // should the cancel be lost
  peers p(-1);
  const struct {
    const char *name;
    std::function<rpc_status()> run;
  } calls[] = {
      {"udp",
       [&] {
         rpc_client *client = udp_client(p);
         RPCSetBlockingHook(cancelling_hook);
         rpc_status status = call(client, ms(3000));
         // The handle must keep the same status that the call returned, and it has to be asked
         // before it is destroyed.
         rpc_error error;
         clnt_geterr(client, &error);
         EXPECT_EQ(error.status, status);
         clnt_destroy(client);
         return status;
       }},
      {"tcp",
       [&] {
         // connected before the hook goes in: the connect may block too
         rpc_client *client = tcp_client(p);
         RPCSetBlockingHook(cancelling_hook);
         rpc_status status = call(client, ms(3000));
         clnt_destroy(client);
         return status;
       }},
      {"broadcast",
       [] {
         // The replacement reports the full length as sent, so the broadcast goes on to wait for
         // replies, where the hook can run. Nothing leaves the machine, so no reply comes to end
         // the wait.
         swapped sendto(os::calls.sendto, swallowing_sendto);
         RPCSetBlockingHook(cancelling_hook);
         pair args{40, 2};
         return clnt_broadcast(program, 1, 2, filter(xdr_pair), &args, filter(xdr_void), nullptr,
                               [](void *, sockaddr_in *) { return 1; });
       }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.name);
    hook_runs = 0;
    blocking_seen.clear();
    const auto start = clock_type::now();
    const rpc_status status = c.run();
    RPCUnsetBlockingHook();
    if (hook_runs == 0) SKIP_UNDER_WINE("never calls a blocking hook while a socket call waits");
    EXPECT_EQ(status, RPC_STAT_INTERRUPTED);
    EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(1500));
    // One run has to be enough: the call must end at the first cancel and not go round its wait
    // again.
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(blocking_seen, std::vector<int32_t>{1});
    EXPECT_EQ(tolvar::rpc_current_task->cancel_count, 0);
    EXPECT_EQ(RPCIsBlocking(), 0);
    // no cancel is left over for the next call
    EXPECT_EQ(RPCCancelBlockingCall(), 10022);
  }
}

// The hook offered here would cancel, so a time-out, and not an interrupted call, shows that it
// never ran.
TEST_F(HooksInCalls, ConsoleModeInstallsNoHook) {
  peers p(-1);
  tolvar::rpc_current_task->console_mode = 1;
  EXPECT_EQ(RPCSetBlockingHook(cancelling_hook), nullptr);
  rpc_client *client = udp_client(p);
  EXPECT_EQ(call(client, ms(500)), RPC_STAT_TIMED_OUT); // not interrupted
  clnt_destroy(client);
  EXPECT_EQ(hook_runs, 0);
  EXPECT_EQ(RPCUnsetBlockingHook(), 1);
}

// A window of this thread that notes every message its procedure gets.
std::vector<UINT> dispatched;
LRESULT TOLVAR_CALLBACK noting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  dispatched.push_back(message);
  return os::DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(HooksInCalls, DropHookSortsTheQueueWhileACallWaits) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = noting_procedure;
  window_class.lpszClassName = "tolvar-hooks-in-calls";
  // Being static, the class is registered once per process; registering the same name again when
  // the test is repeated would fail.
  static const ATOM registered = os::RegisterClassA(&window_class);
  ASSERT_NE(registered, 0);
  HWND window = os::CreateWindowExA(0, "tolvar-hooks-in-calls", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  MSG m;
  // Clears what creating the window left in the queue. The limit of 100 keeps a message that keeps
  // coming back from holding the loop forever.
  for (int i = 0; i < 100 && os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
  }
  dispatched.clear();

  const struct {
    UINT message;
    WPARAM wparam;
    bool dispatched;
  } queued[] = {
      {WM_LBUTTONDOWN, 0, false},
      {WM_PAINT, 0, true},
      {WM_USER + 1, 0, false},
      {WM_TIMER, 0, false},
      {WM_KEYDOWN, 9, false},
      {WM_SYSKEYDOWN, 9, true},
      {0xA0 /* non-client mouse move */, 0, false},
      {WM_MOUSEACTIVATE, 0, false},
  };
  // The messages are posted to a window of this same thread, so they stay queued until the hook
  // fetches them during the call.
  for (const auto &q : queued) ASSERT_NE(os::PostMessageA(window, q.message, q.wparam, 0), 0);

  peers p(100);
  rpc_client *client = udp_client(p);
  RPCSetBlockingHook(counting_drop_hook);
  EXPECT_EQ(call(client, ms(3000)), RPC_STAT_SUCCESS);
  RPCUnsetBlockingHook();
  clnt_destroy(client);
  // Looked at before the window is destroyed, because destroying it also discards its queued
  // messages and would make the queue look sorted.
  const bool queue_empty = !os::PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  os::DestroyWindow(window);
  if (hook_runs == 0) SKIP_UNDER_WINE("never calls a blocking hook while a socket call waits");
  EXPECT_GT(hook_runs, 0);
  EXPECT_TRUE(queue_empty);
  // A message that never reached the procedure could still be waiting; together with the empty
  // queue, its absence here proves that it was dropped.
  for (const auto &q : queued) {
    const bool seen = std::find(dispatched.begin(), dispatched.end(), q.message) != dispatched.end();
    EXPECT_EQ(seen, q.dispatched) << std::hex << q.message;
  }
}

} // namespace
