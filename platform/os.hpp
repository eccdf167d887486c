// The services the library takes from the platform, in the platform's own
// spelling. Library code calls os::select, os::PeekMessageA, ... and never an
// OS header; each call goes through one table of entry points, os::calls,
// which the Windows backend fills with the real functions and the POSIX
// backend with its own. Tests swap single entries to inject faults and put
// the saved table back afterwards.
//
// Semantics are those of Winsock 1.1, USER32 and KERNEL32 as far as the
// library depends on them; the POSIX backend reproduces exactly that much.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tolvar/platform.h"

#if !defined(_WIN32)
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace tolvar::os {

#if defined(_WIN32)
using ::CRITICAL_SECTION;
using ::SYSTEMTIME;
using ::WSADATA;
// The system headers spell the numbers below as macros; the library writes
// them os::NAME on every platform, so the macros give way to constants of
// the same (Winsock's own) values.
#undef WSAEINTR
#undef WSAEBADF
#undef WSAEACCES
#undef WSAEFAULT
#undef WSAEINVAL
#undef WSAEMFILE
#undef WSAEWOULDBLOCK
#undef WSAEINPROGRESS
#undef WSAEALREADY
#undef WSAENOTSOCK
#undef WSAEDESTADDRREQ
#undef WSAEMSGSIZE
#undef WSAEPROTOTYPE
#undef WSAENOPROTOOPT
#undef WSAEPROTONOSUPPORT
#undef WSAESOCKTNOSUPPORT
#undef WSAEOPNOTSUPP
#undef WSAEPFNOSUPPORT
#undef WSAEAFNOSUPPORT
#undef WSAEADDRINUSE
#undef WSAEADDRNOTAVAIL
#undef WSAENETDOWN
#undef WSAENETUNREACH
#undef WSAENETRESET
#undef WSAECONNABORTED
#undef WSAECONNRESET
#undef WSAENOBUFS
#undef WSAEISCONN
#undef WSAENOTCONN
#undef WSAESHUTDOWN
#undef WSAETIMEDOUT
#undef WSAECONNREFUSED
#undef WSAEHOSTUNREACH
#undef WSASYSNOTREADY
#undef WSAVERNOTSUPPORTED
#undef WSANOTINITIALISED
#undef WSAHOST_NOT_FOUND
#undef WSATRY_AGAIN
#undef WSANO_RECOVERY
#undef WSANO_DATA
#undef FORMAT_MESSAGE_ALLOCATE_BUFFER
#undef FORMAT_MESSAGE_FROM_SYSTEM
#undef FORMAT_MESSAGE_IGNORE_INSERTS
#undef THREAD_PRIORITY_BELOW_NORMAL
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef INFINITE
#endif

// Error and control numbers the library tests by value.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// Socket levels, options and families are the system's own numbers (from
// the headers below), passed through unchanged; FIONBIO likewise.
#ifndef FIONBIO
#define FIONBIO 0x5421
#endif
#ifndef FIONREAD
#define FIONREAD 0x541B
#endif

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

#if !defined(_WIN32)
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char *lpVendorInfo;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Room for a recursive mutex; the POSIX backend places its own object here.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
#endif

// A counted socket list as select takes it: a 32-bit count followed by that
// many 32-bit socket handles, of whatever length the caller allocated.
struct socket_list {
  uint32_t count;
  SOCKET sockets[1];
};

using blocking_hook = FARPROC;
using thread_start = unsigned(TOLVAR_CALLBACK *)(void *);
// Called for each window of EnumThreadWindows; FALSE stops the walk.
using window_visit = BOOL(TOLVAR_CALLBACK *)(HWND window, LPARAM param);

// One entry per platform service. Fields are named after the call.
struct call_table {
  // socket service
  int (*WSAStartup)(WORD version, WSADATA *data);
  int (*WSACleanup)();
  int (*WSAGetLastError)();
  void (*WSASetLastError)(int error);
  SOCKET (*socket)(int family, int type, int protocol);
  int (*bind)(SOCKET s, const sockaddr *address, int length);
  int (*listen)(SOCKET s, int backlog);
  SOCKET (*accept)(SOCKET s, sockaddr *address, int *length);
  int (*connect)(SOCKET s, const sockaddr *address, int length);
  int (*getsockname)(SOCKET s, sockaddr *address, int *length);
  int (*getpeername)(SOCKET s, sockaddr *address, int *length);
  int (*send)(SOCKET s, const char *buffer, int length, int flags);
  int (*recv)(SOCKET s, char *buffer, int length, int flags);
  int (*sendto)(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length);
  int (*recvfrom)(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *from_length);
  int (*setsockopt)(SOCKET s, int level, int name, const char *value, int length);
  int (*getsockopt)(SOCKET s, int level, int name, char *value, int *length);
  int (*ioctlsocket)(SOCKET s, long command, u_long *argument);
  int (*shutdown)(SOCKET s, int how);
  int (*closesocket)(SOCKET s);
  int (*select)(int ignored, socket_list *read, socket_list *write, socket_list *except, const timeval *timeout);
  int (*gethostname)(char *name, int length);
  hostent *(*gethostbyname)(const char *name);
  protoent *(*getprotobyname)(const char *name);
  blocking_hook (*WSASetBlockingHook)(blocking_hook hook);
  int (*WSAUnhookBlockingHook)();
  int (*WSACancelBlockingCall)();
  BOOL (*WSAIsBlocking)();
  int (*WSAAsyncSelect)(SOCKET s, HWND window, UINT message, long events);

  // window service
  ATOM (*RegisterClassA)(const WNDCLASSA *window_class);
  BOOL (*UnregisterClassA)(LPCSTR class_name, HINSTANCE instance);
  HWND(*CreateWindowExA)
  (DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
   HMENU menu, HINSTANCE instance, LPVOID param);
  BOOL (*DestroyWindow)(HWND window);
  LRESULT (*DefWindowProcA)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HCURSOR (*LoadCursorA)(HINSTANCE instance, LPCSTR name);
  LONG (*GetWindowLongA)(HWND window, int index);
  BOOL (*PeekMessageA)(MSG *message, HWND window, UINT first, UINT last, UINT remove);
  BOOL (*GetMessageA)(MSG *message, HWND window, UINT first, UINT last);
  BOOL (*TranslateMessage)(const MSG *message);
  LRESULT (*DispatchMessageA)(const MSG *message);
  BOOL (*PostMessageA)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void (*PostQuitMessage)(int exit_code);
  HWND (*GetActiveWindow)();
  int (*MessageBoxA)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
  INT_PTR (*DialogBoxParamA)(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure, LPARAM param);
  BOOL (*EndDialog)(HWND dialog, INT_PTR result);
  BOOL (*SetWindowTextA)(HWND window, LPCSTR text);
  BOOL (*SetDlgItemTextA)(HWND dialog, int id, LPCSTR text);
  HWND (*GetDlgItem)(HWND dialog, int id);
  BOOL (*EnableWindow)(HWND window, BOOL enable);
  HMODULE (*LoadLibraryA)(LPCSTR name);
  BOOL (*FreeLibrary)(HMODULE module);

  // kernel services
  DWORD (*GetVersion)();
  void (*GetSystemTime)(SYSTEMTIME *time);
  DWORD (*GetCurrentProcessId)();
  void (*InitializeCriticalSection)(CRITICAL_SECTION *section);
  void (*EnterCriticalSection)(CRITICAL_SECTION *section);
  void (*LeaveCriticalSection)(CRITICAL_SECTION *section);
  void (*DeleteCriticalSection)(CRITICAL_SECTION *section);
  // _beginthreadex with default security and stack size
  uintptr_t (*beginthreadex)(thread_start start, void *argument, unsigned flags, unsigned *thread_id);
  BOOL (*SetThreadPriority)(HANDLE thread, int priority);
  BOOL (*CloseHandle)(HANDLE handle);
  DWORD(*FormatMessageA)
  (DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer, DWORD size, va_list *arguments);
  void (*Sleep)(DWORD milliseconds);
  // releases what FormatMessageA allocated with FORMAT_MESSAGE_ALLOCATE_BUFFER
  void *(*LocalFree)(void *block);
  // an unnamed event, auto-reset unless manual_reset; 0 on failure; CloseHandle releases it
  HANDLE (*CreateEventA)(void *security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
  BOOL (*SetEvent)(HANDLE event);
  // WAIT_OBJECT_0 once the event is set (an auto-reset one is then reset), WAIT_TIMEOUT
  DWORD (*WaitForSingleObject)(HANDLE handle, DWORD milliseconds);
  // milliseconds since an arbitrary start, wrapping at 2^32
  DWORD (*GetTickCount)();
  DWORD (*GetCurrentThreadId)();
  // visits the top-level windows that the thread owns
  BOOL (*EnumThreadWindows)(DWORD thread_id, window_visit visit, LPARAM param);

  // C runtime heap (so that tests can make an allocation fail)
  void *(*calloc)(size_t count, size_t size);
  void *(*malloc)(size_t size);
  void *(*realloc)(void *block, size_t size);
  void (*free)(void *block);
};

// The live table. Replace entries only while no other thread calls through it.
extern call_table calls;
// The backend's own entries, to restore after a test.
const call_table &default_calls();

// The library's own module: its resources (the error dialog) live here,
// whatever the file is called.
HMODULE library_module();

// Who the calling process is, for credentials that name the caller. Answers
// false where the platform has no such notion (Windows); the library then
// sends its fixed identity.
bool unix_identity(uint32_t *uid, uint32_t *gid, uint32_t *groups, int *group_count, int max_groups);

// Byte order: plain inline conversions, identical on every platform. (The C
// library may define its own as macros.)
#undef htonl
#undef ntohl
#undef htons
#undef ntohs
inline uint32_t htonl(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t ntohl(uint32_t v) { return __builtin_bswap32(v); }
inline uint16_t htons(uint16_t v) { return __builtin_bswap16(v); }
inline uint16_t ntohs(uint16_t v) { return __builtin_bswap16(v); }

// Call-throughs, so library code reads os::select(...) rather than
// os::calls.select(...).
#define TOLVAR_OS_FORWARD(name)                                                                                        \
  template <typename... A> inline auto name(A... a) { return calls.name(a...); }
TOLVAR_OS_FORWARD(WSAStartup)
TOLVAR_OS_FORWARD(WSACleanup)
TOLVAR_OS_FORWARD(WSAGetLastError)
TOLVAR_OS_FORWARD(WSASetLastError)
TOLVAR_OS_FORWARD(socket)
TOLVAR_OS_FORWARD(bind)
TOLVAR_OS_FORWARD(listen)
TOLVAR_OS_FORWARD(accept)
TOLVAR_OS_FORWARD(connect)
TOLVAR_OS_FORWARD(getsockname)
TOLVAR_OS_FORWARD(getpeername)
TOLVAR_OS_FORWARD(send)
TOLVAR_OS_FORWARD(recv)
TOLVAR_OS_FORWARD(sendto)
TOLVAR_OS_FORWARD(recvfrom)
TOLVAR_OS_FORWARD(setsockopt)
TOLVAR_OS_FORWARD(getsockopt)
TOLVAR_OS_FORWARD(ioctlsocket)
TOLVAR_OS_FORWARD(shutdown)
TOLVAR_OS_FORWARD(closesocket)
TOLVAR_OS_FORWARD(select)
TOLVAR_OS_FORWARD(gethostname)
TOLVAR_OS_FORWARD(gethostbyname)
TOLVAR_OS_FORWARD(getprotobyname)
TOLVAR_OS_FORWARD(WSASetBlockingHook)
TOLVAR_OS_FORWARD(WSAUnhookBlockingHook)
TOLVAR_OS_FORWARD(WSACancelBlockingCall)
TOLVAR_OS_FORWARD(WSAIsBlocking)
TOLVAR_OS_FORWARD(WSAAsyncSelect)
TOLVAR_OS_FORWARD(RegisterClassA)
TOLVAR_OS_FORWARD(UnregisterClassA)
TOLVAR_OS_FORWARD(CreateWindowExA)
TOLVAR_OS_FORWARD(DestroyWindow)
TOLVAR_OS_FORWARD(DefWindowProcA)
TOLVAR_OS_FORWARD(LoadCursorA)
TOLVAR_OS_FORWARD(GetWindowLongA)
TOLVAR_OS_FORWARD(PeekMessageA)
TOLVAR_OS_FORWARD(GetMessageA)
TOLVAR_OS_FORWARD(TranslateMessage)
TOLVAR_OS_FORWARD(DispatchMessageA)
TOLVAR_OS_FORWARD(PostMessageA)
TOLVAR_OS_FORWARD(PostQuitMessage)
TOLVAR_OS_FORWARD(GetActiveWindow)
TOLVAR_OS_FORWARD(MessageBoxA)
TOLVAR_OS_FORWARD(DialogBoxParamA)
TOLVAR_OS_FORWARD(EndDialog)
TOLVAR_OS_FORWARD(SetWindowTextA)
TOLVAR_OS_FORWARD(SetDlgItemTextA)
TOLVAR_OS_FORWARD(GetDlgItem)
TOLVAR_OS_FORWARD(EnableWindow)
TOLVAR_OS_FORWARD(LoadLibraryA)
TOLVAR_OS_FORWARD(FreeLibrary)
TOLVAR_OS_FORWARD(GetVersion)
TOLVAR_OS_FORWARD(GetSystemTime)
TOLVAR_OS_FORWARD(GetCurrentProcessId)
TOLVAR_OS_FORWARD(InitializeCriticalSection)
TOLVAR_OS_FORWARD(EnterCriticalSection)
TOLVAR_OS_FORWARD(LeaveCriticalSection)
TOLVAR_OS_FORWARD(DeleteCriticalSection)
TOLVAR_OS_FORWARD(beginthreadex)
TOLVAR_OS_FORWARD(SetThreadPriority)
TOLVAR_OS_FORWARD(CloseHandle)
TOLVAR_OS_FORWARD(FormatMessageA)
TOLVAR_OS_FORWARD(Sleep)
TOLVAR_OS_FORWARD(LocalFree)
TOLVAR_OS_FORWARD(CreateEventA)
TOLVAR_OS_FORWARD(SetEvent)
TOLVAR_OS_FORWARD(WaitForSingleObject)
TOLVAR_OS_FORWARD(GetTickCount)
TOLVAR_OS_FORWARD(GetCurrentThreadId)
TOLVAR_OS_FORWARD(EnumThreadWindows)
TOLVAR_OS_FORWARD(calloc)
TOLVAR_OS_FORWARD(malloc)
TOLVAR_OS_FORWARD(realloc)
TOLVAR_OS_FORWARD(free)
#undef TOLVAR_OS_FORWARD

// True when a socket is in a counted list (Winsock's __WSAFDIsSet).
inline int WSAFDIsSet(SOCKET s, const socket_list *list) {
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->sockets[i] == s) return 1;
  return 0;
}

} // namespace tolvar::os
