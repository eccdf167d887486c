// The window service as the POSIX build exports it to programs: the same
// names and arguments as USER32's, each handed to this backend. Programs call
// these; the library itself goes through os::calls.
#define TOLVAR_DEFINING_WINDOW_SERVICE
#include "platform/posix/backend.hpp"

namespace posix = tolvar::os::posix;

extern "C" {

ATOM RegisterClassA(const WNDCLASSA *window_class) { return posix::RegisterClassA(window_class); }

BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) { return posix::UnregisterClassA(class_name, instance); }

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return posix::CreateWindowExA(ex_style, class_name, title, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND window) { return posix::DestroyWindow(window); }

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return posix::DefWindowProcA(window, message, wparam, lparam);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) { return posix::LoadCursorA(instance, name); }

BOOL GetMessageA(MSG *message, HWND window, UINT first, UINT last) {
  return posix::GetMessageA(message, window, first, last);
}

BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove) {
  return posix::PeekMessageA(message, window, first, last, remove);
}

BOOL TranslateMessage(const MSG *message) { return posix::TranslateMessage(message); }

LRESULT DispatchMessageA(const MSG *message) { return posix::DispatchMessageA(message); }

BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return posix::PostMessageA(window, message, wparam, lparam);
}

void PostQuitMessage(int exit_code) { posix::PostQuitMessage(exit_code); }

} // extern "C"
