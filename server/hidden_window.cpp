// The hidden window and its class. The class is never unregistered (a later
// window may still be alive when the library is stopped and started again),
// so every window gets a class of its own, named from a process-wide counter.
#include "server/window_serving.hpp"

#include <cstdio>

#include "platform/os.hpp"
#include "runtime/report.hpp"

namespace os = tolvar::os;

namespace tolvar::server {
namespace {

uint32_t class_counter; // grows at every attempt to register a class
char class_name[32];
WNDCLASSA window_class;

} // namespace

const char *hidden_window_class_name() { return class_name; }

int hidden_window_create(rpc_task *task) {
  std::snprintf(class_name, sizeof class_name, "Tolvar-local-%u", unsigned(class_counter++));
  // The instance of the program's window: the hidden window belongs to the
  // program's module, as its own windows do.
  auto instance = reinterpret_cast<HINSTANCE>(intptr_t(os::GetWindowLongA(task->app_window, GWL_HINSTANCE)));
  window_class = WNDCLASSA{};
  window_class.lpfnWndProc = WinSockEventProc;
  window_class.hInstance = instance;
  window_class.hCursor = os::LoadCursorA(nullptr, IDC_ARROW);
  window_class.lpszClassName = class_name;
  if (os::RegisterClassA(&window_class) == 0) {
    rpc_report("svc_set_async_hook: RegisterClass failed");
    return os::WSANOTINITIALISED;
  }
  HWND window =
      os::CreateWindowExA(0, class_name, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) {
    rpc_report("svc_set_async_hook: CreateWindow failed");
    return os::WSANOTINITIALISED;
  }
  task->hidden_window = window;
  return 0;
}

} // namespace tolvar::server
