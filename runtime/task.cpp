// The task record, its readers, and the library's start and stop.
#include "runtime/task.hpp"

#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "runtime/version.hpp"

using namespace tolvar;

namespace {

rpc_task task_record;             // the one task of the process, zero at load
rpc_createerr fallback_createerr; // answered while there is no task
int remembered_version_class;     // 0 = none found yet

// The socket service, version 1.1 exactly: 0 on success.
int winsock_startup() {
  os::WSADATA data{};
  int result = os::WSAStartup(0x0101, &data);
  if (result == 0 && data.wVersion != 0x0101) {
    os::WSACleanup();
    return 1;
  }
  return result;
}

} // namespace

rpc_task *tolvar::rpc_current_task = nullptr;

int version_class_of(uint32_t version) {
  switch (version >> 24) {
  case 4:
  case 5:
    return 5;
  case 6:
    return 6;
  case 7:
  case 192:
    return 7;
  default:
    return 0;
  }
}

int windows_version_class() {
  if (remembered_version_class == 0) remembered_version_class = version_class_of(os::GetVersion());
  return remembered_version_class;
}

void forget_version_class() { remembered_version_class = 0; }

int32_t rpc_init_common(HWND app_window, int32_t code) {
  rpc_task *task = rpc_current_task = &task_record;
  // Every initialising call, nested or not, puts the portmapper time-out back.
  task->pmap_timeout = 60;
  int16_t report_flag = static_cast<int16_t>(code & 0x80);
  if (task->init_count > 0) {
    ++task->init_count;
    return 1;
  }
  task->socket_table_size = 1024;
  // TCP connections never block the loop unless RPCControl 30 says 0; their
  // records are bounded only by the budget of all buffered connections
  task->tcp_record_limit = unbounded_record_limit;
  task->silent = report_flag;
  if (winsock_startup() != 0) {
    rpc_report("RPCInit error: WSAStartup failed");
    return 0;
  }
  ++task->init_count;
  task->app_window = app_window;
  int version_class = windows_version_class();
  if (version_class == 5 || version_class == 7) task->console_mode = app_window == nullptr ? 1 : 0;
  uint32_t version = os::GetVersion();
  if ((version & 0x80000000u) != 0 && (version & 0xFFu) < 4) {
    qk_errorMsg("Unrecoverable Error", "This TOLVAR32.DLL only runs on Windows NT or 95");
    return 0;
  }
  return 1;
}

int32_t RPCInit(HWND app_window) { return rpc_init_common(app_window, 101); }

int32_t RPCExit(void) {
  rpc_task *task = rpc_current_task;
  if (task == nullptr) return 0;
  if (task->init_count <= 0) {
    rpc_report("RPCExit: extra call");
    return 0;
  }
  if (os::WSAIsBlocking() && os::WSACancelBlockingCall() != 0) return 0;
  if (--task->init_count > 0) return 1;
  int cleanup = os::WSACleanup();
  if (task->hidden_window != nullptr) {
    os::DestroyWindow(task->hidden_window);
    task->hidden_window = nullptr;
  }
  return cleanup == 0 ? 1 : 0;
}

int32_t RPCGetLastError(void) { return rpc_current_task != nullptr ? rpc_current_task->last_error : 0; }

void RPCSetLastError(int32_t value) {
  if (rpc_current_task != nullptr) rpc_current_task->last_error = value;
}

rpc_createerr *get_rpc_createerr(void) {
  return rpc_current_task != nullptr ? &rpc_current_task->createerr : &fallback_createerr;
}

// This name is also the C library's on POSIX systems, and a program loading
// this library gets this one. The library itself never calls it: it reads
// socket_table_size directly.
int32_t getdtablesize(void) TOLVAR_NOTHROW {
  return rpc_current_task != nullptr ? rpc_current_task->socket_table_size : 1024;
}
