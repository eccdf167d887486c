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

// One datagram of a batch: the caller's buffer and its size; the receive
// fills in the sender and the length (-1 for a datagram that did not fit the
// buffer and was cut); a send takes length bytes to peer.
struct datagram {
  char *buffer;
  int size;
  int length;
  sockaddr_in peer;
};

using blocking_hook = FARPROC;
using thread_start = unsigned(TOLVAR_CALLBACK *)(void *);
// Called for a timer's WM_TIMER by DispatchMessageA instead of the window's
// procedure, when SetTimer was given one.
// A flag of the library's own for recv: take what has arrived and never
// wait, even on a blocking socket (SOCKET_ERROR with WSAEWOULDBLOCK when
// nothing has). No platform flag has this value.
inline constexpr int recv_no_wait = 0x40000000;

// One buffer of a gathered send, laid out as Winsock 2's WSABUF.
struct send_buffer {
  u_long len;
  char *buf;
};

using timer_call = void(TOLVAR_CALLBACK *)(HWND window, UINT message, uintptr_t id, DWORD time);
// Called for each window of EnumThreadWindows; FALSE stops the walk.
using window_visit = BOOL(TOLVAR_CALLBACK *)(HWND window, LPARAM param);

// Every service the library takes from the platform, listed once as
// X(result type, name, (parameters)), each with its contract; the table's
// fields, the call-throughs below and each backend's declarations and table
// are made from this list. Unless a contract says otherwise: any thread may
// call; socket calls fail with SOCKET_ERROR (INVALID_SOCKET, null) and leave
// the reason as the thread's last socket error, 10093 before WSAStartup.
// clang-format off
#define TOLVAR_OS_CALLS(X)                                                                                             \
  /* ---- socket service ---- */                                                                                       \
  /* Starts the socket service; each success wants a WSACleanup. 0, or the error itself. */                            \
  X(int, WSAStartup, (WORD version, WSADATA *data))                                                                    \
  /* Balances one WSAStartup; the last one ends every asynchronous selection. */                                       \
  X(int, WSACleanup, ())                                                                                               \
  /* The calling thread's last socket error. */                                                                        \
  X(int, WSAGetLastError, ())                                                                                          \
  /* Sets the calling thread's last socket error. */                                                                   \
  X(void, WSASetLastError, (int error))                                                                                \
  /* A new blocking socket, the caller's until closesocket. */                                                         \
  X(SOCKET, socket, (int family, int type, int protocol))                                                              \
  /* Binds the socket to the address (length 16 for AF_INET). */                                                       \
  X(int, bind, (SOCKET s, const sockaddr *address, int length))                                                        \
  /* Makes a bound stream socket listen; accepted sockets inherit its mode. */                                         \
  X(int, listen, (SOCKET s, int backlog))                                                                              \
  /* The next connection of a listening socket, with its mode and selection, and the peer's address. */                \
  X(SOCKET, accept, (SOCKET s, sockaddr *address, int *length))                                                        \
  /* Connects; a blocking socket waits, a non-blocking one fails with WSAEWOULDBLOCK and reports FD_CONNECT later. */  \
  X(int, connect, (SOCKET s, const sockaddr *address, int length))                                                     \
  /* The socket's own address; *length is in and out. */                                                               \
  X(int, getsockname, (SOCKET s, sockaddr *address, int *length))                                                      \
  /* The address of the socket's connected peer; *length is in and out. */                                             \
  X(int, getpeername, (SOCKET s, sockaddr *address, int *length))                                                      \
  /* Sends from buffer (a blocking stream socket sends it all, waiting with the hook): the count sent. */              \
  X(int, send, (SOCKET s, const char *buffer, int length, int flags))                                                  \
  /* Sends the buffers in order as if one (a blocking stream socket sends them all, waiting): 0, with the count       \
     sent in *sent. Where the platform sends no gathered buffers, each is sent in turn. count is at most 16. */        \
  X(int, WSASend, (SOCKET s, send_buffer *buffers, DWORD count, DWORD *sent, DWORD flags))                             \
  /* Receives into buffer (a blocking socket waits with the hook, unless flags has recv_no_wait): the count, 0 when   \
     the peer has closed. */                                                                                           \
  X(int, recv, (SOCKET s, char *buffer, int length, int flags))                                                        \
  /* Sends one datagram to `to`: the count sent. */                                                                    \
  X(int, sendto, (SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length))             \
  /* Receives one datagram and its sender; one longer than the buffer is cut and fails with WSAEMSGSIZE. */            \
  X(int, recvfrom, (SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *from_length))                  \
  /* Receives up to count waiting datagrams, in arrival order (a blocking socket waits for the first): how many. */    \
  X(int, recv_datagrams, (SOCKET s, datagram *batch, int count))                                                       \
  /* Sends count datagrams, each to its peer, in order: how many left (SOCKET_ERROR when not the first). */            \
  X(int, send_datagrams, (SOCKET s, const datagram *batch, int count))                                                 \
  /* Sets an option; levels and names are the system's. */                                                             \
  X(int, setsockopt, (SOCKET s, int level, int name, const char *value, int length))                                   \
  /* Reads an option; a pending SO_ERROR reads as a socket error number. */                                            \
  X(int, getsockopt, (SOCKET s, int level, int name, char *value, int *length))                                        \
  /* FIONBIO (nonzero: non-blocking; not undone under WSAAsyncSelect) and FIONREAD. */                                 \
  X(int, ioctlsocket, (SOCKET s, long command, u_long *argument))                                                      \
  /* Ends sending, receiving or both. */                                                                               \
  X(int, shutdown, (SOCKET s, int how))                                                                                \
  /* Closes the socket and ends its asynchronous selection. */                                                         \
  X(int, closesocket, (SOCKET s))                                                                                      \
  /* Waits until a socket of the lists is ready and leaves in each list its ready ones; a null time-out waits          \
     without end, a zero one only looks; the first argument is ignored. The count ready, 0 at the time-out. */         \
  X(int, select, (int ignored, socket_list *read, socket_list *write, socket_list *except, const timeval *timeout))    \
  /* This machine's name; WSAEFAULT when it does not fit. */                                                           \
  X(int, gethostname, (char *name, int length))                                                                        \
  /* A host's IPv4 entry, the calling thread's until its next lookup; null with 11001 to 11004. */                     \
  X(hostent *, gethostbyname, (const char *name))                                                                      \
  /* A protocol's entry, the calling thread's; null for an unknown name. */                                            \
  X(protoent *, getprotobyname, (const char *name))                                                                    \
  /* Installs the calling thread's blocking hook: the one it replaces, or null (WSAEINPROGRESS inside a call). */      \
  X(blocking_hook, WSASetBlockingHook, (blocking_hook hook))                                                           \
  /* Puts the platform's own blocking hook back for the calling thread. */                                             \
  X(int, WSAUnhookBlockingHook, ())                                                                                    \
  /* Ends the calling thread's blocking call with WSAEINTR; WSAEINVAL when it has none. */                             \
  X(int, WSACancelBlockingCall, ())                                                                                    \
  /* Whether the calling thread is inside a blocking call. */                                                          \
  X(BOOL, WSAIsBlocking, ())                                                                                           \
  /* Posts message to window (wparam: the socket; lparam: the event, its error in the high half) once per event        \
     until the matching call re-enables it (FD_WRITE: a send that fails with WSAEWOULDBLOCK; a writable socket         \
     reports it at once); makes the socket non-blocking; events 0 ends it. */                                          \
  X(int, WSAAsyncSelect, (SOCKET s, HWND window, UINT message, long events))                                           \
                                                                                                                       \
  /* ---- window service: windows belong to the thread that made them ---- */                                          \
  /* Registers a window class: its atom, or 0 (no name or procedure, or the class exists). */                          \
  X(ATOM, RegisterClassA, (const WNDCLASSA *window_class))                                                             \
  /* Removes a class that no window uses: FALSE when unknown or in use. */                                             \
  X(BOOL, UnregisterClassA, (LPCSTR class_name, HINSTANCE instance))                                                   \
  /* A window of a registered class, owned by the calling thread; null on failure. */                                  \
  X(HWND, CreateWindowExA, (DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,     \
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param))                    \
  /* Destroys a window of the calling thread and its children, WM_DESTROY first: FALSE otherwise. */                   \
  X(BOOL, DestroyWindow, (HWND window))                                                                                \
  /* The default handling of a message: WM_CLOSE destroys the window. */                                               \
  X(LRESULT, DefWindowProcA, (HWND window, UINT message, WPARAM wparam, LPARAM lparam))                                \
  /* A standard cursor; null for any other. */                                                                         \
  X(HCURSOR, LoadCursorA, (HINSTANCE instance, LPCSTR name))                                                           \
  /* A value of the window (GWL_HINSTANCE, GWL_STYLE, GWL_ID); 0 otherwise. */                                         \
  X(LONG, GetWindowLongA, (HWND window, int index))                                                                    \
  /* The first matching message of the calling thread's queue, taken out with PM_REMOVE: FALSE when none. */           \
  X(BOOL, PeekMessageA, (MSG *message, HWND window, UINT first, UINT last, UINT remove))                               \
  /* Waits for a matching message of the calling thread's queue and takes it: 0 for WM_QUIT, -1 on error, else 1. */   \
  X(BOOL, GetMessageA, (MSG *message, HWND window, UINT first, UINT last))                                             \
  /* Turns key messages into character messages; nothing for other messages. */                                        \
  X(BOOL, TranslateMessage, (const MSG *message))                                                                      \
  /* Calls the procedure of the message's window: its result; 0 for thread messages and unknown windows. */            \
  X(LRESULT, DispatchMessageA, (const MSG *message))                                                                   \
  /* Queues a message for the window's thread (the calling thread's for null): FALSE for an unknown window. */         \
  X(BOOL, PostMessageA, (HWND window, UINT message, WPARAM wparam, LPARAM lparam))                                     \
  /* Ends the calling thread's message loop: WM_QUIT follows the messages already posted. */                           \
  X(void, PostQuitMessage, (int exit_code))                                                                            \
  /* Starts or replaces timer id of a window of the calling thread: WM_TIMER (wparam: the id) comes through the       \
     thread's message loop when no other message waits, every `milliseconds` (at least 10) until KillTimer or the      \
     window's end. Nonzero (without a window, the new id), or 0 for a window not the calling thread's. */                \
  X(uintptr_t, SetTimer, (HWND window, uintptr_t id, UINT milliseconds, timer_call call))                              \
  /* Ends a timer that SetTimer started: FALSE when there is none. */                                                  \
  X(BOOL, KillTimer, (HWND window, uintptr_t id))                                                                      \
  /* The calling thread's active window, or null. */                                                                   \
  X(HWND, GetActiveWindow, ())                                                                                         \
  /* Shows a message box (the POSIX backend prints it on standard error): the button that ended it. */                 \
  X(int, MessageBoxA, (HWND owner, LPCSTR text, LPCSTR caption, UINT type))                                            \
  /* Runs a dialog of a module's template modally on the calling thread: EndDialog's result, or -1. */                 \
  X(INT_PTR, DialogBoxParamA, (HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure, LPARAM param)) \
  /* Ends a dialog box with the result that DialogBoxParamA answers. */                                                \
  X(BOOL, EndDialog, (HWND dialog, INT_PTR result))                                                                    \
  /* Sets a window's text: FALSE for a window that does not exist. */                                                  \
  X(BOOL, SetWindowTextA, (HWND window, LPCSTR text))                                                                  \
  /* Sets the text of the dialog's control of that id: FALSE when there is none. */                                    \
  X(BOOL, SetDlgItemTextA, (HWND dialog, int id, LPCSTR text))                                                         \
  /* The dialog's control of that id, or null. */                                                                      \
  X(HWND, GetDlgItem, (HWND dialog, int id))                                                                           \
  /* Enables or disables a window: whether it was disabled before. */                                                  \
  X(BOOL, EnableWindow, (HWND window, BOOL enable))                                                                    \
  /* A module by name, loaded if need be; null on failure. */                                                          \
  X(HMODULE, LoadLibraryA, (LPCSTR name))                                                                              \
  /* Releases a module that LoadLibraryA answered. */                                                                  \
  X(BOOL, FreeLibrary, (HMODULE module))                                                                               \
                                                                                                                       \
  /* ---- kernel services ---- */                                                                                      \
  /* The system's version word: major version in the low byte, minor in the next. */                                   \
  X(DWORD, GetVersion, ())                                                                                             \
  /* The current UTC time, with milliseconds. */                                                                       \
  X(void, GetSystemTime, (SYSTEMTIME *time))                                                                           \
  /* The calling process's id. */                                                                                      \
  X(DWORD, GetCurrentProcessId, ())                                                                                    \
  /* Critical sections are recursive locks: made, entered (again by the owner), left, deleted. */                      \
  X(void, InitializeCriticalSection, (CRITICAL_SECTION *section))                                                      \
  X(void, EnterCriticalSection, (CRITICAL_SECTION *section))                                                           \
  X(void, LeaveCriticalSection, (CRITICAL_SECTION *section))                                                           \
  X(void, DeleteCriticalSection, (CRITICAL_SECTION *section))                                                          \
  /* _beginthreadex with default security and stack: the thread's handle (for CloseHandle) and id, or 0. */            \
  X(uintptr_t, beginthreadex, (thread_start start, void *argument, unsigned flags, unsigned *thread_id))               \
  /* Sets a thread's priority: FALSE on failure. */                                                                    \
  X(BOOL, SetThreadPriority, (HANDLE thread, int priority))                                                            \
  /* Releases a handle; a thread runs on, detached. */                                                                 \
  X(BOOL, CloseHandle, (HANDLE handle))                                                                                \
  /* The system text of an error number into buffer (with FORMAT_MESSAGE_ALLOCATE_BUFFER, a block for LocalFree):      \
     its length, 0 on failure. */                                                                                      \
  X(DWORD, FormatMessageA, (DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer, DWORD size,       \
                            va_list *arguments))                                                                       \
  /* Suspends the calling thread for at least the time given; runs no blocking hook. */                                \
  X(void, Sleep, (DWORD milliseconds))                                                                                 \
  /* Releases what FormatMessageA allocated: null on success. */                                                       \
  X(void *, LocalFree, (void *block))                                                                                  \
  /* An unnamed event, auto-reset unless manual_reset; null on failure; CloseHandle releases it. */                    \
  X(HANDLE, CreateEventA, (void *security, BOOL manual_reset, BOOL initial_state, LPCSTR name))                        \
  /* Sets the event, waking a waiter (an auto-reset event lets one through). */                                        \
  X(BOOL, SetEvent, (HANDLE event))                                                                                    \
  /* WAIT_OBJECT_0 once the event is set (an auto-reset one is reset again), WAIT_TIMEOUT after the time given. */     \
  X(DWORD, WaitForSingleObject, (HANDLE handle, DWORD milliseconds))                                                   \
  /* Milliseconds since an arbitrary start, wrapping at 2^32. */                                                       \
  X(DWORD, GetTickCount, ())                                                                                           \
  /* The calling thread's id. */                                                                                       \
  X(DWORD, GetCurrentThreadId, ())                                                                                     \
  /* Visits the top-level windows that the thread owns until visit answers FALSE. */                                   \
  X(BOOL, EnumThreadWindows, (DWORD thread_id, window_visit visit, LPARAM param))                                      \
                                                                                                                       \
  /* ---- the C runtime heap, here so that tests can make an allocation fail ---- */                                   \
  X(void *, calloc, (size_t count, size_t size))                                                                       \
  X(void *, malloc, (size_t size))                                                                                     \
  X(void *, realloc, (void *block, size_t size))                                                                       \
  X(void, free, (void *block))
// clang-format on

// A backend declares its entry points, in a namespace of its own, with
// TOLVAR_OS_CALLS(TOLVAR_OS_DECLARE): one function per call of the list.
#define TOLVAR_OS_DECLARE(type, name, parameters) type name parameters;

// The table of entry points, one field per call of the list.
struct call_table {
#define TOLVAR_OS_FIELD(type, name, parameters) type(*name) parameters;
  TOLVAR_OS_CALLS(TOLVAR_OS_FIELD)
#undef TOLVAR_OS_FIELD
};

// The live table. Replace entries only while no other thread calls through it.
extern call_table calls;
// The backend's own entries, to restore after a test.
const call_table &default_calls();

// The library's own module: its resources (the error dialog) live here,
// whatever the file is called.
HMODULE library_module();

// The address that programs in this process are given for one of the
// library's exported functions: a program's PLT entry when it was built
// without PIE, a sanitizer's interceptor of the name, or the library's own
// definition; null when the name is not found. Where programs always get the
// library's own address (Windows) it answers null. For the library's checks
// of which of its functions a caller handed it. Any thread.
void (*exported_function(const char *name))();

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
#define TOLVAR_OS_FORWARD(type, name, parameters)                                                                      \
  template <typename... A> inline auto name(A... a) { return calls.name(a...); }
TOLVAR_OS_CALLS(TOLVAR_OS_FORWARD)
#undef TOLVAR_OS_FORWARD

// True when a socket is in a counted list (Winsock's __WSAFDIsSet).
inline int WSAFDIsSet(SOCKET s, const socket_list *list) {
  for (uint32_t i = 0; i < list->count; ++i)
    if (list->sockets[i] == s) return 1;
  return 0;
}

} // namespace tolvar::os
