// The library started with a window of the program's, as a Windows program
// does before it serves from its own message loop: what the window tests
// share. The suite's task is stopped for each test and started again with
// the window (so the next registration makes a new hidden window), and put
// back afterwards with the table size and silence the other tests expect.
// The test holds a socket service start of its own meanwhile: the last
// WSACleanup would close every socket of the process, the other tests' too.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server_support.hpp"
#include "runtime/task.hpp"
#include "server/window_serving.hpp"
#include "tests/support/ui_recorder.hpp"

namespace server_test {

namespace os = tolvar::os;

inline LRESULT TOLVAR_CALLBACK app_procedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return os::DefWindowProcA(w, m, wp, lp);
}

// The program's main window: one for the process, owned by the test thread.
inline HWND app_window() {
  static HWND window = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = app_procedure;
    c.lpszClassName = "tolvar-test-application";
    os::RegisterClassA(&c);
    return os::CreateWindowExA(0, c.lpszClassName, "application", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  }();
  return window;
}

class WindowTest : public testing::Test {
protected:
  void SetUp() override {
    rpc_task *task = tolvar::rpc_current_task;
    saved_count_ = task->init_count;
    saved_table_size_ = task->socket_table_size;
    saved_silent_ = task->silent;
    os::WSADATA data;
    ASSERT_EQ(os::WSAStartup(0x0101, &data), 0);
    while (task->init_count > 0) RPCExit();
    ASSERT_NE(app_window(), nullptr);
    ASSERT_EQ(RPCInit(app_window()), 1);
    ASSERT_EQ(task->hidden_window, nullptr);
    // the registered set outlives the stop, with the room it was made with
    task->socket_table_size = saved_table_size_;
  }

  void TearDown() override {
    for (xprt_handle *x : made_) svc_destroy(x);
    while (xprt_handle *accepted = xprt_get(XPRT_KIND_TCP_CONN, 0)) svc_destroy(accepted);
    rpc_task *task = tolvar::rpc_current_task;
    while (task->init_count > 0) RPCExit();
    for (int i = 0; i < saved_count_; ++i) RPCInit(nullptr);
    task->socket_table_size = saved_table_size_;
    task->silent = saved_silent_;
    os::WSACleanup();
  }

  // Transports of one test, destroyed after it.
  xprt_handle *udp() { return keep(svcudp_create(INVALID_SOCKET)); }
  xprt_handle *tcp() { return keep(svctcp_create(INVALID_SOCKET, 0, 0)); }
  xprt_handle *keep(xprt_handle *x) {
    if (x) made_.push_back(x);
    return x;
  }

  static bool registered(xprt_handle *x) {
    return xprt_get_by_socket(x->xp_socket) == x && svc_fd_isset(x->xp_socket, nullptr);
  }

  // What the library reported, in order.
  std::vector<std::string> reports() const {
    std::vector<std::string> texts;
    for (const auto &box : ui_.boxes) texts.push_back(box.text);
    return texts;
  }

  // Looks without waiting: a wait on this thread would dispatch its
  // messages, and so serve calls, by itself.
  static bool readable_now(SOCKET s) {
    os::socket_list one = {1, {s}};
    timeval zero = {0, 0};
    return os::select(0, &one, nullptr, nullptr, &zero) > 0;
  }

  // The program's message loop: dispatches the thread's messages until done()
  // holds or ms pass.
  template <typename F> static bool pump_until(F done, int ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      MSG m;
      if (os::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        os::TranslateMessage(&m);
        os::DispatchMessageA(&m);
      } else if (std::chrono::steady_clock::now() > deadline) {
        return false;
      } else {
        os::Sleep(1);
      }
    }
    return true;
  }

  tolvar::test::ui_recorder ui_;

private:
  std::vector<xprt_handle *> made_;
  int32_t saved_count_ = 0;
  int32_t saved_table_size_ = 0;
  int16_t saved_silent_ = 0;
};

} // namespace server_test
