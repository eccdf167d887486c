// The codes of RPCControl beyond the initialising ones, declared once; the
// switch of RPCControl is made from these lists. A new code is one line in
// one list (and its name in tolvar/control.h).
#pragma once

// Settings: X(name, task field, check, stored value). When the check holds,
// the field takes the value and the code answers 1; otherwise nothing
// changes and it answers 0. Check and value may read `argument` and `task`.
#define TOLVAR_CONTROL_SETTINGS(X)                                                                                     \
  X(RPC_CONTROL_RECORD_BUFFER_SIZE, record_buffer_size, argument >= 100, argument)                                     \
  X(RPC_CONTROL_NO_APP_WINDOW, app_window, true, nullptr)                                                              \
  X(RPC_CONTROL_APP_WINDOW, app_window, true, window_of(argument))                                                     \
  X(RPC_CONTROL_PMAP_TIMEOUT, pmap_timeout, true, argument)                                                            \
  X(RPC_CONTROL_SOCKET_TABLE_SIZE, socket_table_size, argument >= 1024 && task->socket_set == nullptr, argument)       \
  X(RPC_CONTROL_BUFFERED_TCP, tcp_record_limit, argument == 0 || argument == 1 || argument >= 4096,                    \
    argument == 1 ? buffered_tcp_default_bound : uint32_t(argument))                                                   \
  X(RPC_CONTROL_STANDARD_AUTH_REASONS, standard_auth_reasons, true, argument != 0)                                     \
  X(RPC_CONTROL_REQUEST_THREAD_LIMIT, request_thread_limit, argument >= 1, argument)                                   \
  X(RPC_CONTROL_BUFFERED_BUDGET, buffered_budget, argument >= (1 << 20), uint32_t(argument))                           \
  X(RPC_CONTROL_SILENT, silent, true, 1)                                                                               \
  X(RPC_CONTROL_REPORTS, silent, true, 0)

// Answers: X(name, answer), which changes nothing of the task's own.
#define TOLVAR_CONTROL_ANSWERS(X)                                                                                      \
  X(RPC_CONTROL_ACCEPTED_1, 1)                                                                                         \
  X(RPC_CONTROL_ACCEPTED_2, 1)                                                                                         \
  X(RPC_CONTROL_ACCEPTED_3, 1)                                                                                         \
  X(RPC_CONTROL_ACCEPTED_4, 1)                                                                                         \
  X(RPC_CONTROL_LEVEL, 101)                                                                                            \
  X(RPC_CONTROL_MULTITHREADED, tolvar::svc_lock_control(tolvar::SVC_LOCK_MULTITHREADED))                               \
  X(RPC_CONTROL_IS_MULTITHREADED, tolvar::svc_lock_control(tolvar::SVC_LOCK_IS_MULTITHREADED))                         \
  X(RPC_CONTROL_GET_SOCKET_TABLE_SIZE, task->socket_table_size)
