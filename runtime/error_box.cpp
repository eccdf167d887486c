// The error box: the "RPCERRORBOX" dialog, or one console line.
#include <cstdio>
#include <cstring>

#include "platform/os.hpp"
#include "runtime/report.hpp"
#include "runtime/task.hpp"

using namespace tolvar;

const char *rpc_error_box_rpc_text = nullptr;
const char *rpc_error_box_socket_text = nullptr;

namespace {

const char *box_title = nullptr;

// Control ids of the dialog template.
constexpr int socket_text_id = 101;
constexpr int rpc_text_id = 102;
constexpr int sub_error_id = 104;
constexpr int sub_error_label_id = 105;

const char *or_empty(const char *text) { return text != nullptr ? text : ""; }

} // namespace

int rpc_error_box(const char *prefix) {
  rpc_task *task = rpc_current_task;
  if (task == nullptr || task->silent != 0) return 0;
  box_title = prefix;
  if (task->console_mode) {
    char line[256];
    std::snprintf(line, sizeof line, "%s;  RPC: %s;  WINSOCK: %s", or_empty(prefix), or_empty(rpc_error_box_rpc_text),
                  or_empty(rpc_error_box_socket_text));
    return qk_errorMsg("", line);
  }
  HWND owner = os::GetActiveWindow();
  // The template lives in this library's own module, whatever its file is
  // called; the module is loaded for as long as this code runs.
  HMODULE module = os::library_module();
  if (module == nullptr) return 0;
  INT_PTR result = os::DialogBoxParamA(module, "RPCERRORBOX", owner, ErrorProc, 0);
  return result > 0 ? static_cast<int>(result) : 0;
}

INT_PTR TOLVAR_CALLBACK ErrorProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
  case WM_INITDIALOG: {
    os::SetWindowTextA(window, or_empty(box_title));
    os::SetDlgItemTextA(window, socket_text_id, or_empty(rpc_error_box_socket_text));
    // The RPC text may carry a sub-error after its first ';': the status
    // text goes on its own line, the sub-error on the next.
    char rpc_text[512];
    std::snprintf(rpc_text, sizeof rpc_text, "%s", or_empty(rpc_error_box_rpc_text));
    char *semicolon = std::strchr(rpc_text, ';');
    if (semicolon != nullptr) {
      *semicolon = '\0';
      // Skip the ';' and the blank after it, but never past the text's end.
      const char *sub_error = semicolon + 1;
      if (*sub_error != '\0') ++sub_error;
      os::SetDlgItemTextA(window, sub_error_id, sub_error);
    } else {
      os::EnableWindow(os::GetDlgItem(window, sub_error_id), FALSE);
      os::EnableWindow(os::GetDlgItem(window, sub_error_label_id), FALSE);
    }
    os::SetDlgItemTextA(window, rpc_text_id, rpc_text);
    return 1;
  }
  case WM_COMMAND:
    if (wparam == IDOK) {
      os::EndDialog(window, 1);
      return 1;
    }
    return 0;
  default:
    return 0;
  }
}
