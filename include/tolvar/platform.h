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

#endif /* POSIX */

#endif /* TOLVAR_PLATFORM_H */
