// The library's hidden window: the target of the socket events of every
// server socket hooked while the program gave RPCInit its window.
#pragma once

#include "runtime/task.hpp"

namespace tolvar::server {

// The message the platform posts for a socket event: the socket in wparam,
// the event in the low half of lparam and its error in the high half.
inline constexpr UINT WM_SVC_SOCKET = 0x0400 + 200;

// Registers a window class of a new name and makes the hidden window from it,
// on the calling thread, which then owns it and must dispatch its messages.
// Stores it in the task: 0, or 10093 when the class or the window cannot be
// made (reported; a class that was registered stays registered).
int hidden_window_create(rpc_task *task);

// The class name the last attempt used ("" before the first).
const char *hidden_window_class_name();

} // namespace tolvar::server
