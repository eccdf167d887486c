/* Tolvar: the platform types the interface is written in.
 *
 * On Windows these come from the system headers. Elsewhere the POSIX build
 * declares the same names itself, so that a program written for the Windows
 * build compiles unchanged: sockets are 32-bit handles, window handles are
 * opaque values that fit in 32 bits, and the socket address, time-out, host
 * and protocol records are the platform's own.
 */
#ifndef TOLVAR_PLATFORM_H
#define TOLVAR_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* C++ gets a fixed 32-bit base so that any wire number is a valid value;
 * in C an enumeration is an int, which is 32 bits on every target. */
#ifdef __cplusplus
#define TOLVAR_ENUM_BASE : int32_t
#else
#define TOLVAR_ENUM_BASE
#endif

#if defined(_WIN32)

/* keep the system headers to the base API: no min/max macros, no OLE or
 * DCE RPC headers (whose macros would clash with ordinary identifiers) */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock.h>
#include <windows.h>

#if defined(TOLVAR_BUILDING) || defined(TOLVAR_STATIC)
/* the DLL's exports are listed in its .def file */
#define TOLVAR_API
#else
#define TOLVAR_API __declspec(dllimport)
#endif
#define TOLVAR_CALLBACK __stdcall

#else /* POSIX */

#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>

#if defined(TOLVAR_BUILDING)
#define TOLVAR_API __attribute__((visibility("default")))
#else
#define TOLVAR_API
#endif
#define TOLVAR_CALLBACK

typedef uint32_t SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0u))
#define SOCKET_ERROR (-1)

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int INT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef char CHAR;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *LPVOID;

/* Handles are numbers dressed as pointers, never dereferenced; window
 * handles stay below 2^31 so that they survive a trip through a 32-bit
 * int (RPCControl passes a window that way). */
typedef struct tolvar_hwnd_ *HWND;
typedef struct tolvar_hinstance_ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct tolvar_hcursor_ *HCURSOR;
typedef struct tolvar_hicon_ *HICON;
typedef struct tolvar_hbrush_ *HBRUSH;
typedef struct tolvar_hmenu_ *HMENU;
typedef void *HANDLE;
typedef WORD ATOM;

typedef LRESULT(TOLVAR_CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(TOLVAR_CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(TOLVAR_CALLBACK *FARPROC)(void);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct hostent HOSTENT;
typedef struct protoent PROTOENT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

/* messages */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_MOUSEACTIVATE 0x0021
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_USER 0x0400

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define GWL_HINSTANCE (-6)
#define IDOK 1
#define IDC_ARROW ((LPCSTR)(uintptr_t)32512)
#define MB_OK 0x00000000u
#define MB_ICONWARNING 0x00000030u
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define CW_USEDEFAULT ((int)0x80000000)

/* asynchronous selection events */
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

/* The window service of the POSIX build: what a program needs to register a
 * window class, make its windows and run the message loop that serves the
 * library's sockets, so that a program written for Windows, which has these
 * from USER32, builds here unchanged. Windows belong to the thread that made
 * them and their messages are dispatched by that thread's loop; any thread
 * may post. On Windows none of this is declared or exported here. */
#define TOLVAR_POSIX_API TOLVAR_API

/* The library's own code reaches the window service through its platform
 * table and sees these declarations only in the file that defines them. */
#if !defined(TOLVAR_BUILDING) || defined(TOLVAR_DEFINING_WINDOW_SERVICE)

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a class under its name and instance: its atom, or 0 when the
 * name or procedure is missing or the class exists. */
TOLVAR_POSIX_API ATOM RegisterClassA(const WNDCLASSA *window_class);
/* Removes a class that no window uses: TRUE, or FALSE. */
TOLVAR_POSIX_API BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
/* Makes a window of a registered class, owned by the calling thread; it is
 * never shown. Null for an unknown class or parent. */
TOLVAR_POSIX_API HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowA(class_name, title, style, x, y, width, height, parent, menu, instance, param)                    \
  CreateWindowExA(0, class_name, title, style, x, y, width, height, parent, menu, instance, param)
/* Destroys a window of the calling thread and its children (each gets
 * WM_DESTROY first); their queued messages are dropped. */
TOLVAR_POSIX_API BOOL DestroyWindow(HWND window);
/* The default handling: WM_CLOSE destroys the window, everything else
 * answers 0. */
TOLVAR_POSIX_API LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/* The standard cursors (IDC_ARROW) with a null instance; null otherwise. */
TOLVAR_POSIX_API HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
/* Waits for a message of the calling thread: 1, 0 for WM_QUIT, -1 for an
 * unknown window. */
TOLVAR_POSIX_API BOOL GetMessageA(MSG *message, HWND window, UINT first, UINT last);
/* Looks for a message of the calling thread without waiting; PM_REMOVE takes
 * it. TRUE when there was one. */
TOLVAR_POSIX_API BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove);
/* There is no keyboard to translate for: FALSE. */
TOLVAR_POSIX_API BOOL TranslateMessage(const MSG *message);
/* Calls the procedure of the message's window: its answer, 0 for none. */
TOLVAR_POSIX_API LRESULT DispatchMessageA(const MSG *message);
/* Queues a message for the thread that owns the window (the calling thread
 * for a null window). Any thread. FALSE for an unknown window. */
TOLVAR_POSIX_API BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/* Ends the calling thread's loop: GetMessageA answers 0 once the messages
 * already posted are taken. */
TOLVAR_POSIX_API void PostQuitMessage(int exit_code);

#ifdef __cplusplus
}
#endif

#endif /* !TOLVAR_BUILDING || TOLVAR_DEFINING_WINDOW_SERVICE */

#endif /* POSIX */

#endif /* TOLVAR_PLATFORM_H */
