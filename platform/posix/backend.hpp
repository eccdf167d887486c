// What the files of the POSIX backend share: the entry points each of them
// provides (named as the call they stand for, in namespace os::posix), the
// per-thread state, the socket flags and the one wait routine every blocking
// socket call goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <poll.h>
#include <time.h>

#include "platform/os.hpp"

namespace tolvar::os::posix {

// ---- errors (error.cpp) ----------------------------------------------------

// What a failing system call was doing; a few errno values mean different
// socket errors depending on it.
enum class op { other, connect, transfer };
// The socket error that stands for errno value `e`.
int wsa_from_errno(int e, op what = op::other);
// The socket error for a failed host lookup (h_errno or an EAI_ value).
int wsa_from_h_errno(int e);
int wsa_from_eai(int e);
// Sets the thread's last socket error from errno and answers SOCKET_ERROR.
int fail_errno(op what = op::other);
// Sets the thread's last socket error and answers SOCKET_ERROR.
int fail(int wsa_error);
// The system text of a socket error, or null.
const char *wsa_text(int wsa_error);

int WSAGetLastError();
void WSASetLastError(int error);
DWORD FormatMessageA(DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     va_list *arguments);
void *LocalFree(void *block);

// ---- socket service (socket.cpp) -------------------------------------------

// True while the socket service is started; otherwise sets 10093.
bool started();

// Per-socket flags, kept in a table indexed by descriptor.
enum : uint8_t {
  sf_known = 1,       // the backend has seen this descriptor (it is O_NONBLOCK underneath)
  sf_nonblocking = 2, // non-blocking in the Winsock sense
  sf_datagram = 4,
  sf_listening = 8,
  sf_connecting = 16, // a non-blocking connect is under way
  sf_async = 32,      // WSAAsyncSelect is active
};
// The flags of `s`, registering a descriptor the backend did not create.
// Answers 0 for a handle that cannot be a descriptor.
uint8_t socket_flags(SOCKET s);
void set_socket_flags(SOCKET s, uint8_t set, uint8_t clear);

int WSAStartup(WORD version, WSADATA *data);
int WSACleanup();
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr *address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *address, int *length);
int connect(SOCKET s, const sockaddr *address, int length);
int getsockname(SOCKET s, sockaddr *address, int *length);
int getpeername(SOCKET s, sockaddr *address, int *length);
int send(SOCKET s, const char *buffer, int length, int flags);
int recv(SOCKET s, char *buffer, int length, int flags);
int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length);
int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *from_length);
int setsockopt(SOCKET s, int level, int name, const char *value, int length);
int getsockopt(SOCKET s, int level, int name, char *value, int *length);
int ioctlsocket(SOCKET s, long command, u_long *argument);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int gethostname(char *name, int length);
hostent *gethostbyname(const char *name);
protoent *getprotobyname(const char *name);

// ---- select (select.cpp) ---------------------------------------------------

int select(int ignored, socket_list *read, socket_list *write, socket_list *except, const timeval *timeout);

// ---- blocking hooks and the wait (hooks.cpp) -------------------------------

// Waits until one of fds[0..n) is ready, the deadline (CLOCK_MONOTONIC; null
// for none) passes, or the call is cancelled. fds must have room for n + 1
// entries: the last one is the thread's message queue. Runs the blocking hook
// meanwhile. Answers the number of ready entries, 0 at the deadline, or
// SOCKET_ERROR with the socket error set (10004 when cancelled, 10036 when the
// thread is already in a blocking call).
int wait_for(pollfd *fds, nfds_t n, const timespec *deadline);
// Waits for one socket; same answers.
int wait_socket(SOCKET s, short events, const timespec *deadline = nullptr);
timespec deadline_after(const timeval &timeout);

blocking_hook WSASetBlockingHook(blocking_hook hook);
int WSAUnhookBlockingHook();
int WSACancelBlockingCall();
BOOL WSAIsBlocking();

// ---- asynchronous selection (async_select.cpp) -----------------------------

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);
// The matching receive or accept re-enables an event that was posted.
void async_rearm(SOCKET s, long event);
// A connect that is under way will report FD_CONNECT.
void async_connect_started(SOCKET s);
// The accepted socket takes over the listening socket's selection.
void async_inherit(SOCKET listener, SOCKET accepted);
// Forgets the socket (on close) or every socket (on the last cleanup).
void async_forget(SOCKET s);
void async_forget_all();

// ---- windows and message queues (window.cpp) -------------------------------

// A thread's message queue. Posting signals the event descriptor once until
// the owner drains it, so a waiting thread can poll it beside its sockets.
struct message_queue {
  std::mutex lock;
  std::deque<MSG> posted;
  bool quit = false;
  int quit_code = 0;
  bool signalled = false;
  int event_fd = -1;
  DWORD thread_id; // of the thread it belongs to
  message_queue();
  ~message_queue();
  message_queue(const message_queue &) = delete;
  message_queue &operator=(const message_queue &) = delete;
};

// The calling thread's queue, made on first use.
message_queue &this_queue();
// Dispatches what the calling thread's queue held when it was signalled;
// stops early when `stop` becomes true.
void pump_messages(const bool &stop);

ATOM RegisterClassA(const WNDCLASSA *window_class);
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
LONG GetWindowLongA(HWND window, int index);
BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove);
BOOL GetMessageA(MSG *message, HWND window, UINT first, UINT last);
BOOL EnumThreadWindows(DWORD thread_id, window_visit visit, LPARAM param);
BOOL TranslateMessage(const MSG *message);
LRESULT DispatchMessageA(const MSG *message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
HWND GetActiveWindow();
bool window_exists(HWND window);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL EnableWindow(HWND window, BOOL enable);

// Dialogs: a dialog is a window of the calling thread with child controls;
// its procedure receives what is dispatched to it.
HWND create_dialog(const char *title, DLGPROC procedure);
bool add_control(HWND dialog, int id, bool button, const char *text, int x, int y);
bool dialog_ended(HWND dialog, INT_PTR *result);
// Writes the dialog as text: its title, then its controls row by row.
void print_dialog(HWND dialog, std::FILE *out);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
HWND GetDlgItem(HWND dialog, int id);

// ---- message box, dialog box, modules (dialog.cpp) -------------------------

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure, LPARAM param);
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// ---- kernel (kernel.cpp) ---------------------------------------------------

DWORD GetVersion();
void GetSystemTime(SYSTEMTIME *time);
DWORD GetCurrentProcessId();
void InitializeCriticalSection(CRITICAL_SECTION *section);
void EnterCriticalSection(CRITICAL_SECTION *section);
void LeaveCriticalSection(CRITICAL_SECTION *section);
void DeleteCriticalSection(CRITICAL_SECTION *section);
uintptr_t beginthreadex(thread_start start, void *argument, unsigned flags, unsigned *thread_id);
BOOL SetThreadPriority(HANDLE thread, int priority);
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);
HANDLE CreateEventA(void *security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD GetTickCount();
DWORD GetCurrentThreadId();
// Milliseconds of the monotonic clock, for message times.
DWORD tick_count();

} // namespace tolvar::os::posix
