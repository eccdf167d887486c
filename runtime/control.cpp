// RPCControl: the library's settings and the initialising codes.
#include "runtime/lock.hpp"
#include "runtime/task.hpp"

namespace {

// Window handles travel through the 32-bit argument; they fit in 32 bits.
HWND window_of(int32_t argument) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(argument)));
}

} // namespace

int32_t RPCControl(int32_t code, int32_t argument) {
  // The initialising codes may carry 0x80 (silent) and 0x100.
  switch (code & ~0x180) {
  case 100:
  case 101:
    return rpc_init_common(window_of(argument), code);
  case 103: // the argument names a socket library, which is not used
    return rpc_init_common(nullptr, code - 2);
  default:
    break;
  }
  rpc_task *task = rpc_current_task;
  if (task == nullptr) return 0;
  switch (code) {
  case 1:
  case 2:
  case 3:
  case 4:
    return 1;
  case 10:
    if (argument < 100) return 0;
    task->record_buffer_size = argument;
    return 1;
  case 12:
    return 101;
  case 20:
    return svc_lock_control(20);
  case 21:
    return svc_lock_control(21);
  case 22:
    task->app_window = nullptr;
    return 1;
  case 23:
    task->app_window = window_of(argument);
    return 1;
  case 24:
    task->pmap_timeout = argument;
    return 1;
  case 25:
    return task->socket_table_size;
  case 26:
    if (argument < 1024 || task->socket_set != nullptr) return 0;
    task->socket_table_size = argument;
    return 1;
  case 31: // for servers whose clients are standard ONC RPC clients
    task->standard_auth_reasons = argument != 0;
    return 1;
  case 30:
    // TCP connections made from now on never block the loop (0 off, 1 on
    // with the default bound, 4096 or more: on with that record bound)
    if (argument != 0 && argument != 1 && argument < 4096) return 0;
    task->tcp_record_limit = argument == 1 ? 8u << 20 : uint32_t(argument);
    return 1;
  case 33:
    // the most request threads of the multithreaded mode at once; 0 reads it
    if (argument < 0) return 0;
    if (argument == 0) return task->request_thread_limit ? task->request_thread_limit : default_request_thread_limit;
    task->request_thread_limit = argument;
    return 1;
  case 128:
    task->silent = 1;
    return 1;
  case 256:
    task->silent = 0;
    return 1;
  default:
    return 0;
  }
}
