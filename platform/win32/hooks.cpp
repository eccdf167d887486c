// Blocking hooks and the cancel of a blocking call, per thread, as Winsock
// 1.1 keeps them.
#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

// Installs the calling thread's blocking hook; answers the one it replaces.
blocking_hook WSASetBlockingHook(blocking_hook hook) { return ::WSASetBlockingHook(hook); }
// Puts back the platform's own hook for the calling thread; 0 or SOCKET_ERROR.
int WSAUnhookBlockingHook() { return ::WSAUnhookBlockingHook(); }
// Ends the calling thread's blocking call with WSAEINTR; 0 or SOCKET_ERROR.
int WSACancelBlockingCall() { return ::WSACancelBlockingCall(); }
// TRUE while the calling thread is inside a blocking socket call.
BOOL WSAIsBlocking() { return ::WSAIsBlocking(); }

} // namespace tolvar::os::win32
