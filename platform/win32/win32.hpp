// The Windows backend's entry points, one per field of os::call_table. Each
// forwards to the real WSOCK32, USER32, KERNEL32 or C runtime function with
// the table's (C) calling convention; the system's own calling convention
// stays behind this wall. Errors are the system's own: socket calls leave
// their WSA number as the thread's last socket error, as Winsock does.
#pragma once

#include "platform/os.hpp"

namespace tolvar::os::win32 {

// socket.cpp: the socket calls; select.cpp, hooks.cpp, error.cpp (also
// FormatMessageA and LocalFree), window.cpp, dialog.cpp: the calls of their
// name; kernel.cpp: the kernel services and the C runtime heap.
TOLVAR_OS_CALLS(TOLVAR_OS_DECLARE)

} // namespace tolvar::os::win32
