// Observing what the library shows the user, without showing anything.
//
// ui_recorder swaps the message-box and dialog entries of os::calls for the
// life of the object: every message box and every dialog is recorded with its
// texts, and a dialog's procedure is run over a model of the dialog (with
// WM_INITDIALOG, then WM_COMMAND IDOK). The swapped entries are put back on
// destruction. One recorder at a time, on the thread under test.
//
// stdout_capture collects what the process writes on standard output (the
// console mode prints there) until text() is called or it goes out of scope.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/os.hpp"

namespace tolvar::test {

struct message_box_record {
  HWND owner;
  std::string caption;
  std::string text;
  UINT style;
};

struct dialog_control_record {
  std::string text;
  bool enabled = true;
};

struct dialog_record {
  HINSTANCE instance = nullptr;
  std::string template_name;
  HWND owner = nullptr;
  LPARAM param = 0;
  std::string title;
  std::map<int, dialog_control_record> controls; // those the procedure touched
  bool ended = false;
  INT_PTR result = 0;

  // The text of a control as the procedure left it ("" if never set).
  std::string text(int id) const;
  bool greyed(int id) const;
};

class ui_recorder {
public:
  ui_recorder();
  ~ui_recorder();
  ui_recorder(const ui_recorder &) = delete;
  ui_recorder &operator=(const ui_recorder &) = delete;

  std::vector<message_box_record> boxes;
  std::vector<dialog_record> dialogs;
  std::vector<std::string> loaded; // names given to LoadLibraryA
  int frees = 0;                   // FreeLibrary calls
  bool fail_load = false;          // LoadLibraryA answers null
  bool fail_dialog = false;        // DialogBoxParamA answers -1 without running
  HWND active_window = nullptr;    // what GetActiveWindow answers

private:
  os::call_table saved_;
};

class stdout_capture {
public:
  stdout_capture();
  ~stdout_capture();
  stdout_capture(const stdout_capture &) = delete;
  stdout_capture &operator=(const stdout_capture &) = delete;

  // Ends the capture (at the first call) and answers what was written.
  std::string text();

private:
  std::FILE *file_ = nullptr;
  int saved_ = -1;
  bool done_ = false;
  std::string text_;
};

} // namespace tolvar::test
