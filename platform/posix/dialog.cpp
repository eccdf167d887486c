// Message boxes and dialog boxes without a screen: both are printed on
// standard error and answered as though the user pressed OK. Also the
// library's module, which holds the dialog templates.
#include <cstdio>
#include <strings.h>

#include "platform/posix/backend.hpp"
#include "resources/dialog_template.hpp"

namespace tolvar::os::posix {
namespace {

constexpr int IDCANCEL = 2;

bool is_resource_number(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

} // namespace

// Prints "[caption] text" on standard error and answers IDOK. Any thread.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "Error", text ? text : "");
  std::fflush(stderr);
  return IDOK;
}

// Runs a dialog of the library's module modally on the calling thread: the
// procedure gets WM_INITDIALOG with `param`, then WM_COMMAND IDOK as though
// the user pressed OK (and WM_COMMAND IDCANCEL if that did not end it, as
// closing the box would). The dialog, as the procedure left it, is printed on
// standard error. Answers EndDialog's result, or -1 for an unknown template
// or module.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND, DLGPROC procedure, LPARAM param) {
  if (instance != library_module() || procedure == nullptr || is_resource_number(template_name)) return -1;
  const resources::dialog_template *t = resources::find_dialog(template_name);
  if (t == nullptr) return -1;
  HWND dialog = create_dialog(t->caption, procedure);
  for (size_t i = 0; i < t->control_count; ++i) {
    const resources::dialog_control &c = t->controls[i];
    add_control(dialog, c.id, strcasecmp(c.window_class, "BUTTON") == 0, c.text, c.x, c.y);
  }
  INT_PTR result = IDCANCEL;
  procedure(dialog, WM_INITDIALOG, 0, param);
  if (!dialog_ended(dialog, &result)) procedure(dialog, WM_COMMAND, IDOK, 0);
  if (!dialog_ended(dialog, &result)) procedure(dialog, WM_COMMAND, IDCANCEL, 0);
  if (!dialog_ended(dialog, &result)) result = IDCANCEL;
  print_dialog(dialog, stderr);
  DestroyWindow(dialog);
  return result;
}

// The library's own module for its names ("TOLVAR32.DLL", "HV58TOLVAR32.dll",
// in any case); null for any other name.
HMODULE LoadLibraryA(LPCSTR name) {
  if (name == nullptr) return nullptr;
  if (strcasecmp(name, "TOLVAR32.DLL") == 0 || strcasecmp(name, "HV58TOLVAR32.dll") == 0) return library_module();
  return nullptr;
}

// The library's module stays loaded; TRUE for it, FALSE for anything else.
BOOL FreeLibrary(HMODULE module) { return module == library_module() ? TRUE : FALSE; }

} // namespace tolvar::os::posix
