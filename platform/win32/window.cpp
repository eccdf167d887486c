// Windows, window classes and the thread's message queue, over USER32. A
// window belongs to the thread that created it and its messages are read on
// that thread; PostMessageA may be called from any thread.
#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

ATOM RegisterClassA(const WNDCLASSA *window_class) { return ::RegisterClassA(window_class); }
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) { return ::UnregisterClassA(class_name, instance); }

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return ::CreateWindowExA(ex_style, class_name, title, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND window) { return ::DestroyWindow(window); }

BOOL EnumThreadWindows(DWORD thread_id, window_visit visit, LPARAM param) {
  return ::EnumThreadWindows(thread_id, visit, param);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcA(window, message, wparam, lparam);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return ::LoadCursorA(instance, name); }
LONG GetWindowLongA(HWND window, int index) { return ::GetWindowLongA(window, index); }

BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove) {
  return ::PeekMessageA(message, window, first, last, remove);
}

// Waits for the calling thread's next message; FALSE for WM_QUIT, -1 on error.
BOOL GetMessageA(MSG *message, HWND window, UINT first, UINT last) {
  return ::GetMessageA(message, window, first, last);
}

BOOL TranslateMessage(const MSG *message) { return ::TranslateMessage(message); }
LRESULT DispatchMessageA(const MSG *message) { return ::DispatchMessageA(message); }

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessageA(window, message, wparam, lparam);
}

uintptr_t SetTimer(HWND window, uintptr_t id, UINT milliseconds, timer_call call) {
  return ::SetTimer(window, id, milliseconds, call);
}
BOOL KillTimer(HWND window, uintptr_t id) { return ::KillTimer(window, id); }

void PostQuitMessage(int exit_code) { ::PostQuitMessage(exit_code); }
HWND GetActiveWindow() { return ::GetActiveWindow(); }

} // namespace tolvar::os::win32
