// The task: the library's one per-process state record, and the pointer
// through which every part of the library reaches it.
#pragma once

#include <cstdint>

#include "tolvar/control.h"

struct socket_set;
struct xprt_handle;

struct rpc_task {
  HWND app_window;               // the program's window given to RPCInit; 0 = none
  int32_t console_mode;          // reports on the console, blocking hooks inactive
  int32_t last_error;            // behind RPCGetLastError / RPCSetLastError
  int32_t poll_depth;            // nesting of server request processing
  int32_t poll_again;            // a socket event came during request processing
  int32_t socket_table_size;     // capacity of the server's socket set; 1024
  int32_t init_count;            // successful initialisations minus exits
  struct socket_set *socket_set; // the server's registered sockets; null until needed
  xprt_handle **xprt_table;      // the registered server transports
  void *svc_list;                // head of the service registrations
  HWND hidden_window;            // receives socket events; 0 = none
  int32_t record_buffer_size;    // default TCP record buffer; 0 = not set
  int16_t silent;                // nonzero: no report is shown at all
  void *auth_list;               // server authentication flavours
  rpc_createerr createerr;       // why the last client creation failed
  int32_t blocking_depth;        // client blocking calls in progress
  int32_t cancel_count;          // raised by RPCCancelBlockingCall
  int32_t xprt_table_size;       // capacity of xprt_table
  int64_t pmap_timeout;          // seconds of the portmapper port lookup; 60
  struct socket_set *poll_set;   // scratch set of the hidden window's event routine
  int32_t standard_auth_reasons; // the server sends authentication reasons as 1-7, not 101-107
  uint32_t tcp_record_limit;     // RPCControl 30: record bound of buffered TCP connections; 0 = off
  int32_t request_thread_limit;  // RPCControl 33: request threads alive at once; 0 = the default
  uint32_t buffered_budget;      // RPCControl 34: bytes all buffered TCP connections hold; 0 = the default
};

// Request threads alive at once unless RPCControl 33 says otherwise: with a
// thread's stack reserved, a 32-bit process keeps most of its address
// space for the calls' own memory.
constexpr int32_t default_request_thread_limit = 64;

// The record bound of buffered TCP connections by default: none of their
// own, the budget of all buffered connections bounds them.
constexpr uint32_t unbounded_record_limit = UINT32_MAX;

// What all buffered TCP connections together may hold of records being
// assembled and replies waiting unless RPCControl 34 says otherwise: room
// for many large calls at once, well inside a 32-bit process.
constexpr uint32_t default_buffered_budget = 256u << 20;

namespace tolvar {
// Null until the first initialising call, then the one static task for the
// life of the process.
extern rpc_task *rpc_current_task;
} // namespace tolvar

// The initialisation behind RPCInit and the initialising RPCControl codes:
// 1 on success, 0 on failure.
int32_t rpc_init_common(HWND app_window, int32_t code);
