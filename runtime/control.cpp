// RPCControl: the library's settings and the initialising codes.
#include "runtime/control_codes.hpp"
#include "runtime/lock.hpp"
#include "runtime/task.hpp"

namespace {

// Window handles travel through the 32-bit argument; they fit in 32 bits.
HWND window_of(int32_t argument) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(argument)));
}

// The record bound that RPC_CONTROL_BUFFERED_TCP's argument 1 stands for.
constexpr uint32_t buffered_tcp_default_bound = 8u << 20;

} // namespace

int32_t RPCControl(int32_t code, int32_t argument) {
  // The initialising codes are matched with their two flags masked off.
  switch (code & ~(RPC_CONTROL_START_SILENT | RPC_CONTROL_START_FLAG)) {
  case RPC_CONTROL_START_WINDOW_100:
  case RPC_CONTROL_START_WINDOW:
    return rpc_init_common(window_of(argument), code);
  case RPC_CONTROL_START_NO_WINDOW:
    return rpc_init_common(nullptr, code - (RPC_CONTROL_START_NO_WINDOW - RPC_CONTROL_START_WINDOW));
  default:
    break;
  }
  rpc_task *task = tolvar::rpc_current_task;
  if (task == nullptr) return 0;
  switch (code) {
#define TOLVAR_CONTROL_SETTING(name, field, check, value)                                                              \
  case name:                                                                                                           \
    if (!(check)) return 0;                                                                                            \
    task->field = value;                                                                                               \
    return 1;
    TOLVAR_CONTROL_SETTINGS(TOLVAR_CONTROL_SETTING)
#undef TOLVAR_CONTROL_SETTING
#define TOLVAR_CONTROL_ANSWER(name, answer)                                                                            \
  case name:                                                                                                           \
    return answer;
    TOLVAR_CONTROL_ANSWERS(TOLVAR_CONTROL_ANSWER)
#undef TOLVAR_CONTROL_ANSWER
  default:
    return 0;
  }
}
