// Message boxes and the error dialog, over USER32, and the module loader
// through which a dialog template is reached. A box or a modal dialog blocks
// the calling thread until the user closes it.
#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

// Answers the button pressed (IDOK for a single OK button), 0 on failure.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return ::MessageBoxA(owner, text, caption, type);
}

// Runs the named template of `instance` as a modal dialog; answers what
// EndDialog was given, or -1 (or 0) when the dialog could not be made.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure, LPARAM param) {
  return ::DialogBoxParamA(instance, template_name, owner, procedure, param);
}

BOOL EndDialog(HWND dialog, INT_PTR result) { return ::EndDialog(dialog, result); }
BOOL SetWindowTextA(HWND window, LPCSTR text) { return ::SetWindowTextA(window, text); }
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) { return ::SetDlgItemTextA(dialog, id, text); }
HWND GetDlgItem(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }
BOOL EnableWindow(HWND window, BOOL enable) { return ::EnableWindow(window, enable); }

// The real loader: a name is looked up on the system's search path.
HMODULE LoadLibraryA(LPCSTR name) { return ::LoadLibraryA(name); }
BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(module); }

} // namespace tolvar::os::win32
