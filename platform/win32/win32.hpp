// The Windows backend's entry points, one per field of os::call_table. Each
// forwards to the real WSOCK32, USER32, KERNEL32 or C runtime function with
// the table's (C) calling convention; the system's own calling convention
// stays behind this wall. Errors are the system's own: socket calls leave
// their WSA number as the thread's last socket error, as Winsock does.
#pragma once

#include "platform/os.hpp"

namespace tolvar::os::win32 {

// socket.cpp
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
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);

// select.cpp
int select(int ignored, socket_list *read, socket_list *write, socket_list *except, const timeval *timeout);

// hooks.cpp
blocking_hook WSASetBlockingHook(blocking_hook hook);
int WSAUnhookBlockingHook();
int WSACancelBlockingCall();
BOOL WSAIsBlocking();

// error.cpp
int WSAGetLastError();
void WSASetLastError(int error);
DWORD FormatMessageA(DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     va_list *arguments);
void *LocalFree(void *block);

// window.cpp
ATOM RegisterClassA(const WNDCLASSA *window_class);
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL EnumThreadWindows(DWORD thread_id, window_visit visit, LPARAM param);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
LONG GetWindowLongA(HWND window, int index);
BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove);
BOOL GetMessageA(MSG *message, HWND window, UINT first, UINT last);
BOOL TranslateMessage(const MSG *message);
LRESULT DispatchMessageA(const MSG *message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
HWND GetActiveWindow();

// dialog.cpp
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
HWND GetDlgItem(HWND dialog, int id);
BOOL EnableWindow(HWND window, BOOL enable);
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// kernel.cpp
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
void *calloc(size_t count, size_t size);
void *malloc(size_t size);
void *realloc(void *block, size_t size);
void free(void *block);

} // namespace tolvar::os::win32
