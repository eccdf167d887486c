// Hooking server sockets to the hidden window: when a window and its class
// are made, how they are named, and what a failing step of the hook leaves.
#include "window_fixture.hpp"

#include <cstdlib>

using namespace server_test;
using namespace tolvar::server;

namespace {

// The four recorders below write to these shared variables, and no recorder resets them. A test
// that checks a count must set it to zero first, or it also counts what earlier tests asked for.
int hooks_asked;
int classes_asked;
WNDCLASSA last_class;
DWORD last_window_style;
int last_window_size;

// Counts the request, then passes it on through os::default_calls(). While a test has this
// function installed in os::calls, going through that table would call it again without end.
int counting_async_select(SOCKET s, HWND w, UINT m, long events) {
  ++hooks_asked;
  return os::default_calls().WSAAsyncSelect(s, w, m, events);
}

ATOM recording_register_class(const WNDCLASSA *c) {
  ++classes_asked;
  // Copies the structure but not the class name it points to, so the tests read the name from
  // hidden_window_class_name() and use only the procedure and handles kept here.
  last_class = *c;
  return os::default_calls().RegisterClassA(c);
}

HWND recording_create_window(DWORD ex, LPCSTR name, LPCSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                             HMENU menu, HINSTANCE instance, LPVOID param) {
  last_window_style = style;
  // One sum stands for all four numbers: with none of them negative, it is 0 only if position and
  // size are all 0.
  last_window_size = x + y + w + h;
  return os::default_calls().CreateWindowExA(ex, name, title, style, x, y, w, h, parent, menu, instance, param);
}

// Reads the digits after the last hyphen, so "Tolvar-local-12" gives 12. A name that does not end
// in a number makes stoul throw, which fails the test.
unsigned class_number(const std::string &name) { return unsigned(std::stoul(name.substr(name.rfind('-') + 1))); }

TEST(WindowHook, WithoutAWindowNothingIsHookedAndSvcRunServes) {
  ASSERT_EQ(tolvar::rpc_current_task->app_window, nullptr);
  hooks_asked = classes_asked = 0;
  swapped hook(os::calls.WSAAsyncSelect, counting_async_select);
  swapped register_class(os::calls.RegisterClassA, recording_register_class);
  xprt_handle *x = svcudp_create(INVALID_SOCKET);
  ASSERT_NE(x, nullptr);
  // With no program window the hook answers 0, the same as success, so a transport can still be
  // created and served by svc_run.
  EXPECT_EQ(hook_transport(x), 0);
  EXPECT_EQ(hooks_asked, 0);
  EXPECT_EQ(classes_asked, 0);
  EXPECT_EQ(tolvar::rpc_current_task->hidden_window, nullptr);

  HANDLE loop = svc_mt_server_run(svc_run);
  ASSERT_NE(loop, nullptr);
  udp_peer peer;
  peer.send_to(x->xp_local_port, call({.xid = 8, .proc = proc_add, .args = {40, 2}}));
  std::string bytes;
  reply r;
  EXPECT_TRUE(peer.receive(&bytes, 3000) && parse(bytes, &r) && r.xid == 8 && r.rest == std::vector<uint32_t>{42});
  svc_mt_interrupt(0);
  // The interrupt only asks the loop to end. This waits up to 300 times 10 ms, about three
  // seconds, so that the loop is normally over before its handle is closed and the transport
  // destroyed.
  for (int i = 0; i < 300 && svc_mt_check_status() == 0; ++i) os::Sleep(10);
  EXPECT_EQ(svc_mt_check_status(), 1);
  os::CloseHandle(loop);
  svc_destroy(x);
}

TEST(WindowHook, WithoutATaskNothingIsHookedOrServed) {
  rpc_task *task = tolvar::rpc_current_task;
  // The task pointer is global, so it has to be put back for the tests that follow. The checks in
  // between are EXPECTs, which do not return early and so cannot skip that.
  tolvar::rpc_current_task = nullptr;
  xprt_handle x{};
  x.xp_socket = 3;
  EXPECT_EQ(hook_transport(&x), 10093);
  EXPECT_EQ(WinSockEventProc(nullptr, WM_SVC_SOCKET, 3, FD_READ), 0);
  tolvar::rpc_current_task = task;
}

TEST_F(WindowTest, OneHiddenWindowUntilTheLastExitThenANewClass) {
  swapped register_class(os::calls.RegisterClassA, recording_register_class);
  swapped create_window(os::calls.CreateWindowExA, recording_create_window);
  classes_asked = 0;
  xprt_handle *a = udp();
  HWND hidden = tolvar::rpc_current_task->hidden_window;
  ASSERT_NE(hidden, nullptr);
  std::string first = hidden_window_class_name();
  EXPECT_EQ(first.rfind("Tolvar-local-", 0), 0u) << first;
  EXPECT_EQ(last_class.lpfnWndProc, WNDPROC(WinSockEventProc));
  EXPECT_EQ(last_class.hInstance,
            reinterpret_cast<HINSTANCE>(intptr_t(os::GetWindowLongA(app_window(), GWL_HINSTANCE))));
  EXPECT_EQ(last_class.hCursor, os::LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(last_window_style, DWORD(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(last_window_size, 0);

  xprt_handle *b = tcp();
  EXPECT_EQ(tolvar::rpc_current_task->hidden_window, hidden) << "the second transport reuses the window";
  EXPECT_EQ(classes_asked, 1);
  EXPECT_TRUE(registered(a));
  EXPECT_TRUE(registered(b));

  // SetUp starts the library once, so this single exit is the last one. Both transports still
  // exist here and are destroyed in TearDown.
  EXPECT_EQ(RPCExit(), 1);
  EXPECT_EQ(tolvar::rpc_current_task->hidden_window, nullptr);
  EXPECT_FALSE(os::PostMessageA(hidden, WM_NULL, 0, 0)) << "the last exit destroys the window";
  ASSERT_EQ(RPCInit(app_window()), 1);
  udp();
  EXPECT_NE(tolvar::rpc_current_task->hidden_window, nullptr);
  EXPECT_EQ(classes_asked, 2);
  EXPECT_EQ(class_number(hidden_window_class_name()), class_number(first) + 1);
}

// In a process of its own, so that no earlier window has used the counter.
int class_names_in_a_fresh_process() {
  while (tolvar::rpc_current_task->init_count > 0) RPCExit();
  // Each failing step returns its own number, so the exit code of the child process tells which
  // one went wrong; 0 means both names were right.
  if (RPCInit(app_window()) != 1 || !svcudp_create(INVALID_SOCKET)) return 1;
  std::string first = hidden_window_class_name();
  RPCExit();
  if (RPCInit(app_window()) != 1 || !svcudp_create(INVALID_SOCKET)) return 2;
  std::string second = hidden_window_class_name();
  if (first != "Tolvar-local-0") return 3;
  return second == "Tolvar-local-1" ? 0 : 4;
}

TEST(WindowHook, ClassesAreNumberedFromZero) {
  // In this style the child runs the test program afresh with this test alone, instead of
  // continuing from a process where other tests have already used up numbers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(class_names_in_a_fresh_process()), testing::ExitedWithCode(0), "");
}

// One step of the hook made to fail.
struct hook_failure {
  const char *name;
  void (*apply)(os::call_table &calls);
  const char *report;
  // What hook_transport returns when it is called again with the fault still in place.
  int answer;
  // The class and the window come before the two socket calls, so a fault in either socket call
  // leaves a hidden window behind.
  bool window_made;
};

void PrintTo(const hook_failure &f, std::ostream *out) { *out << f.name; }

const hook_failure hook_failures[] = {
    {"register_class", [](os::call_table &c) { c.RegisterClassA = [](const WNDCLASSA *) -> ATOM { return 0; }; },
     "svc_set_async_hook: RegisterClass failed", 10093, false},
    {"create_window",
     [](os::call_table &c) {
       c.CreateWindowExA = [](DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                              LPVOID) -> HWND { return nullptr; };
     },
     "svc_set_async_hook: CreateWindow failed", 10093, false},
    {"ioctlsocket",
     [](os::call_table &c) {
       c.ioctlsocket = [](SOCKET, long, u_long *) {
         // The error is set before returning because the expected answer is this same number.
         os::WSASetLastError(os::WSAENOTSOCK);
         return SOCKET_ERROR;
       };
     },
     "svc_set_async_hook: ioctlsocket failed", os::WSAENOTSOCK, true},
    {"async_select",
     [](os::call_table &c) {
       c.WSAAsyncSelect = [](SOCKET, HWND, UINT, long) {
         os::WSASetLastError(os::WSAEINVAL);
         return SOCKET_ERROR;
       };
     },
     "svc_set_async_hook: WSAAsyncSelect failed", os::WSAEINVAL, true},
    // a failure that comes without an error number is still a failure
    {"async_select_without_error",
     [](os::call_table &c) {
       c.WSAAsyncSelect = [](SOCKET, HWND, UINT, long) {
         // Passing this 0 on would look like success, so the hook has to answer 10093 instead.
         os::WSASetLastError(0);
         return SOCKET_ERROR;
       };
     },
     "svc_set_async_hook: WSAAsyncSelect failed", 10093, true},
};

class HookFailure : public WindowTest, public testing::WithParamInterface<hook_failure> {};

TEST_P(HookFailure, IsReportedAndTheTransportIsNotRegistered) {
  const hook_failure &f = GetParam();
  std::string attempted;
  {
    table_scope faults;
    f.apply(os::calls);
    xprt_handle *x = udp();
    ASSERT_NE(x, nullptr) << "the creator hands the transport out all the same";
    EXPECT_FALSE(registered(x));
    EXPECT_EQ(xprt_get_by_socket(x->xp_socket), nullptr);
    // Compared before the direct call below, which fails in the same way and could add a report of
    // its own.
    EXPECT_EQ(reports(), std::vector<std::string>{f.report});
    EXPECT_EQ(hook_transport(x), f.answer);
    EXPECT_EQ(tolvar::rpc_current_task->hidden_window != nullptr, f.window_made);
    attempted = hidden_window_class_name();
  }

  // nothing is left half made: the next registration is hooked
  xprt_handle *y = udp();
  EXPECT_TRUE(registered(y));
  EXPECT_NE(tolvar::rpc_current_task->hidden_window, nullptr);
  // If the window was made, the next transport reuses it and its name stays, so only the other
  // cases can expect a new one.
  if (!f.window_made) {
    EXPECT_NE(hidden_window_class_name(), attempted) << "every attempt takes a new name";
  }
}

// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, HookFailure, testing::ValuesIn(hook_failures),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
