// The user-interface recorder and the standard-output capture.
#include "support/ui_recorder.hpp"

#include <cstring>
#include <strings.h>

#include <unistd.h>

namespace tolvar::test {
namespace {

// Stands in for the window system: the constructor points entries of os::calls at the functions
// here, which record into, or answer from, the recorder that active points to. A dialog procedure
// is run with a made-up handle, and the calls it makes with that handle are decoded back to the
// dialog's record. Handles that do not decode go to the entries kept in original. The output
// capture is separate and redirects the descriptor of standard output.
ui_recorder *active = nullptr;
const os::call_table *original = nullptr;

// Dialog and control handles of the model: 0x7E000000 | dialog << 12 | id.
constexpr uintptr_t dialog_tag = 0x7E000000;
// Bit 11 marks a control, and the low 11 bits hold its id plus one so that -1 fits too: control
// 102 of dialog 1 is 0x7E001867.
constexpr uintptr_t control_tag = 0x00000800;

HWND dialog_handle(size_t index) { return reinterpret_cast<HWND>(dialog_tag | (index << 12)); }

// The dialog a handle belongs to, and the control id (or none for the
// dialog itself). False for handles that are not the model's.
bool decode(HWND h, dialog_record **dialog, int *id, bool *is_control) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if ((v & 0xFF000000) != dialog_tag || active == nullptr) return false;
  const size_t index = (v >> 12) & 0xFFF;
  if (index >= active->dialogs.size()) return false;
  *dialog = &active->dialogs[index];
  *is_control = (v & control_tag) != 0;
  *id = static_cast<int>(v & 0x7FF) - 1;
  return true;
}

int record_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  active->boxes.push_back({owner, caption ? caption : "", text ? text : "", type});
  return IDOK;
}

INT_PTR run_dialog(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure, LPARAM param) {
  if (active->fail_dialog || procedure == nullptr) return -1;
  const size_t index = active->dialogs.size();
  dialog_record d;
  d.instance = instance;
  // A name below 0x10000 is a numeric resource id, written "#id".
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
    d.template_name = "#";
    d.template_name += std::to_string(reinterpret_cast<uintptr_t>(name));
  } else {
    d.template_name = name;
  }
  d.owner = owner;
  d.param = param;
  // Recorded before the procedure runs, so that decode already finds the dialog during
  // WM_INITDIALOG.
  active->dialogs.push_back(d);
  HWND h = dialog_handle(index);
  procedure(h, WM_INITDIALOG, 0, param);
  if (!active->dialogs[index].ended) procedure(h, WM_COMMAND, IDOK, 0);
  // Looked up again by index, since a dialog opened inside the procedure can grow the vector and
  // move its records.
  dialog_record &done = active->dialogs[index];
  if (!done.ended) done.result = 2; // as though the box were closed
  return done.result;
}

BOOL end_dialog(HWND h, INT_PTR result) {
  dialog_record *d;
  int id;
  bool control;
  if (!decode(h, &d, &id, &control)) return original->EndDialog(h, result);
  if (control) return FALSE;
  d->ended = true;
  d->result = result;
  return TRUE;
}

BOOL set_window_text(HWND h, LPCSTR text) {
  dialog_record *d;
  int id;
  bool control;
  if (!decode(h, &d, &id, &control)) return original->SetWindowTextA(h, text);
  (control ? d->controls[id].text : d->title) = text ? text : "";
  return TRUE;
}

HWND get_dlg_item(HWND h, int id) {
  dialog_record *d;
  int ignored;
  bool control;
  if (!decode(h, &d, &ignored, &control)) return original->GetDlgItem(h, id);
  // The id plus one must fit in 11 bits, hence -1 to 0x7FE; a control has no items of its own.
  if (control || id < -1 || id >= 0x7FF) return nullptr;
  // operator[] creates the entry, so a control that is only looked up is recorded too, enabled and
  // with no text.
  d->controls[id];
  return reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(h) | control_tag | static_cast<uintptr_t>(id + 1));
}

BOOL set_dlg_item_text(HWND h, int id, LPCSTR text) {
  HWND item = get_dlg_item(h, id);
  return item ? set_window_text(item, text) : FALSE;
}

BOOL enable_window(HWND h, BOOL enable) {
  dialog_record *d;
  int id;
  bool control;
  if (!decode(h, &d, &id, &control)) return original->EnableWindow(h, enable);
  if (!control) return FALSE;
  dialog_control_record &c = d->controls[id];
  // EnableWindow answers whether the window was disabled before the call, not whether the call
  // worked.
  const bool was_disabled = !c.enabled;
  c.enabled = enable != FALSE;
  return was_disabled ? TRUE : FALSE;
}

HWND answer_active_window() { return active->active_window; }

// The name is recorded even when the load fails. The two DLL names, in upper or lower case, answer
// the library's own module without loading anything, so free_library only counts.
HMODULE load_library(LPCSTR name) {
  active->loaded.push_back(name ? name : "");
  if (active->fail_load || name == nullptr) return nullptr;
  if (strcasecmp(name, "TOLVAR32.DLL") == 0 || strcasecmp(name, "HV58TOLVAR32.dll") == 0) return os::library_module();
  return nullptr;
}

BOOL free_library(HMODULE) {
  ++active->frees;
  return TRUE;
}

} // namespace

std::string dialog_record::text(int id) const {
  const auto it = controls.find(id);
  return it == controls.end() ? std::string() : it->second.text;
}

bool dialog_record::greyed(int id) const {
  const auto it = controls.find(id);
  return it != controls.end() && !it->second.enabled;
}

// saved_ is filled before the first swap, so original leads to the entries found and not back to
// these functions.
ui_recorder::ui_recorder() : saved_(os::calls) {
  active = this;
  original = &saved_;
  os::calls.MessageBoxA = record_box;
  os::calls.DialogBoxParamA = run_dialog;
  os::calls.EndDialog = end_dialog;
  os::calls.SetWindowTextA = set_window_text;
  os::calls.SetDlgItemTextA = set_dlg_item_text;
  os::calls.GetDlgItem = get_dlg_item;
  os::calls.EnableWindow = enable_window;
  os::calls.GetActiveWindow = answer_active_window;
  os::calls.LoadLibraryA = load_library;
  os::calls.FreeLibrary = free_library;
}

// Puts back just the entries swapped here; others changed in the meantime keep their values.
ui_recorder::~ui_recorder() {
  os::calls.MessageBoxA = saved_.MessageBoxA;
  os::calls.DialogBoxParamA = saved_.DialogBoxParamA;
  os::calls.EndDialog = saved_.EndDialog;
  os::calls.SetWindowTextA = saved_.SetWindowTextA;
  os::calls.SetDlgItemTextA = saved_.SetDlgItemTextA;
  os::calls.GetDlgItem = saved_.GetDlgItem;
  os::calls.EnableWindow = saved_.EnableWindow;
  os::calls.GetActiveWindow = saved_.GetActiveWindow;
  os::calls.LoadLibraryA = saved_.LoadLibraryA;
  os::calls.FreeLibrary = saved_.FreeLibrary;
  active = nullptr;
  original = nullptr;
}

stdout_capture::stdout_capture() {
  // Text still buffered belongs to the real output and must leave before the descriptor is
  // redirected.
  std::fflush(stdout);
  file_ = std::tmpfile();
  if (file_ == nullptr) return;
  saved_ = ::dup(::fileno(stdout));
  ::dup2(::fileno(file_), ::fileno(stdout));
}

stdout_capture::~stdout_capture() { text(); }

std::string stdout_capture::text() {
  if (done_) return text_;
  done_ = true;
  if (file_ == nullptr) return text_;
  // Flushed while the descriptor still leads to the temporary file, or the last text would land on
  // the real output.
  std::fflush(stdout);
  ::dup2(saved_, ::fileno(stdout));
  ::close(saved_);
  // The duplicated descriptor shares its file offset with file_, and the writes left it at the
  // end.
  std::rewind(file_);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text_.append(chunk, n);
  std::fclose(file_);
  file_ = nullptr;
  return text_;
}

} // namespace tolvar::test
