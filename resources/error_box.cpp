// The error dialog "RPCERRORBOX" as data: the same template as tolvar.rc.
#include <strings.h>

#include "resources/dialog_template.hpp"

namespace tolvar::resources {
namespace {

// WS_CHILD | WS_VISIBLE | WS_TABSTOP, BS_PUSHBUTTON
constexpr uint32_t push_button = 0x50010000;
// WS_CHILD | WS_VISIBLE | WS_GROUP, SS_LEFT
constexpr uint32_t left_text = 0x50020000;

// Ids 101, 102, 104 and 105 must equal the constants in runtime/error_box.cpp: ErrorProc fills the
// first three when the dialog opens, so "rpc error" and "99999" are only placeholders, and it
// greys out 104 and 105 when the RPC text has no ';'. The button's id 1 is IDOK, which ends the
// dialog.
constexpr dialog_control error_box_controls[] = {
    {"BUTTON", 1, "OK", 88, 77, 24, 14, push_button},
    {"STATIC", -1, "***** ERROR *****", 67, 6, 66, 11, left_text},
    {"STATIC", -1, "Tolvar:", 7, 30, 34, 10, left_text},
    {"STATIC", -1, "Winsock:", 7, 43, 34, 10, left_text},
    {"STATIC", 105, "sub-error:", 7, 56, 34, 10, left_text},
    {"STATIC", 102, "rpc error", 44, 30, 155, 10, left_text},
    {"STATIC", 101, "99999", 44, 43, 155, 10, left_text},
    {"STATIC", 104, "", 44, 56, 155, 10, left_text},
};

// WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
constexpr dialog_template error_box = {
    "RPCERRORBOX",
    "TOLVAR ERROR",
    0x00C800C0,
    73,
    47,
    200,
    100,
    8,
    "Times New Roman",
    error_box_controls,
    sizeof error_box_controls / sizeof error_box_controls[0],
};

// A template can be found only once its address is listed here.
constexpr const dialog_template *templates[] = {&error_box};

} // namespace

const dialog_template *find_dialog(const char *name) {
  // strcasecmp must not be given a null pointer, so a null name counts as not found.
  if (name == nullptr) return nullptr;
  for (const dialog_template *t : templates)
    if (strcasecmp(t->name, name) == 0) return t;
  return nullptr;
}

} // namespace tolvar::resources
