// The exported blocking hooks and the operations around them. In console
// mode, and before there is a task, all of them stand aside.
#include "platform/os.hpp"
#include "runtime/task.hpp"

using namespace tolvar;
using namespace tolvar::os;

namespace {

bool hooks_inactive() { return rpc_current_task == nullptr || rpc_current_task->console_mode != 0; }

// Our hooks and the platform's have the same shape; only the spelling of the
// type differs between platforms.
template <typename To, typename From> To hook_cast(From hook) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(hook));
}

bool in(UINT value, UINT first, UINT last) { return value >= first && value <= last; }

// Input the user gave while a call waits is thrown away rather than acted
// on, except Alt+Tab, so the user can still switch programs.
bool dropped(const MSG &message) {
  UINT n = message.message;
  if (in(n, 0x100, 0x109)) return !(in(n, WM_SYSKEYDOWN, WM_SYSCHAR) && message.wParam == 9);
  return in(n, 0x200, 0x20E) || in(n, 0xA0, 0xA9) || n == WM_MOUSEACTIVATE || in(n, 0x400, 0x7FFF) || n == WM_TIMER;
}

void dispatch(const MSG &message) {
  os::TranslateMessage(&message);
  os::DispatchMessageA(&message);
}

} // namespace

rpc_blocking_hook RPCSetBlockingHook(rpc_blocking_hook hook) {
  if (hooks_inactive()) return nullptr;
  return hook_cast<rpc_blocking_hook>(os::WSASetBlockingHook(hook_cast<blocking_hook>(hook)));
}

int32_t RPCUnsetBlockingHook(void) {
  if (hooks_inactive()) return 1;
  return os::WSAUnhookBlockingHook();
}

int32_t TOLVAR_CALLBACK RPCDefaultHook(void) {
  if (hooks_inactive()) return 1;
  MSG message;
  BOOL taken = os::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  if (taken) dispatch(message);
  return taken;
}

int32_t TOLVAR_CALLBACK RPCYieldHook(void) {
  if (hooks_inactive()) return 1;
  MSG message;
  os::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  return 0;
}

int32_t TOLVAR_CALLBACK RPCNilHook(void) { return 0; }

int32_t TOLVAR_CALLBACK RPCDropHook(void) {
  if (hooks_inactive()) return 1;
  MSG message;
  BOOL taken = os::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  if (!taken) return 0;
  if (!dropped(message)) dispatch(message);
  return taken;
}

int32_t RPCCancelBlockingCall(void) {
  rpc_task *task = rpc_current_task;
  if (task == nullptr || task->blocking_depth == 0) return WSAEINVAL;
  ++task->cancel_count;
  if (os::WSACancelBlockingCall() == 0) return 0;
  return os::WSAGetLastError();
}

int32_t RPCIsBlocking(void) { return rpc_current_task != nullptr ? rpc_current_task->blocking_depth : 0; }
