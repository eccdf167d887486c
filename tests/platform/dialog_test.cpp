// Message boxes and the error dialog: printed by the POSIX backend, and
// observed through the recorder on every platform.
#include <cstdio>

#include "support/ui_recorder.hpp"
#include "tests/platform/platform_test.hpp"

namespace tolvar::test {
namespace {

// Checks message boxes and the error dialog twice: once by the text the POSIX backend prints on
// standard error, once by what ui_recorder notes while nothing is shown. Both share this dialog
// procedure, which fills in the title and two items, greys two others and ends the dialog with 5
// when OK arrives. A result of 5 therefore proves that the command reached the procedure. The
// recorder takes over the calls for as long as it lives, so its records are read inside its scope
// and the restored table is checked after it.
INT_PTR TOLVAR_CALLBACK error_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) {
    os::SetWindowTextA(dialog, "clnt_call");
    os::SetDlgItemTextA(dialog, 101, "Connection reset");
    os::SetDlgItemTextA(dialog, 102, ": Unable to send");
    os::EnableWindow(os::GetDlgItem(dialog, 104), FALSE);
    os::EnableWindow(os::GetDlgItem(dialog, 105), FALSE);
    return TRUE;
  }
  // Comparing the whole wparam also requires the notification code in its high word to be 0, which
  // is a plain button click.
  if (message == WM_COMMAND && wparam == IDOK) {
    os::EndDialog(dialog, 5);
    return TRUE;
  }
  return FALSE;
}

TEST(Dialogs, PrintedOnStandardError) {
  if (!posix_backend()) GTEST_SKIP() << "a real box would wait for a user";
  testing::internal::CaptureStderr();
  EXPECT_EQ(os::MessageBoxA(nullptr, "Out of memory", "Client create", MB_ICONWARNING), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Client create] Out of memory\n");

  HMODULE module = os::LoadLibraryA("tolvar32.dll");
  ASSERT_EQ(module, os::library_module());
  // The name with the prefix and in capitals leads to the same module handle, while an unrelated
  // name gives null.
  EXPECT_EQ(os::LoadLibraryA("HV58TOLVAR32.DLL"), module);
  EXPECT_EQ(os::LoadLibraryA("other.dll"), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(os::DialogBoxParamA(module, "RPCERRORBOX", nullptr, error_procedure, 0), 5);
  // The items do not print in the order of their numbers: 102 fills the Tolvar line and 101 the
  // Winsock line. The disabled 104 and 105 appear as "(greyed)".
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[clnt_call]\n"
                                                    "  ***** ERROR *****\n"
                                                    "  Tolvar:  : Unable to send\n"
                                                    "  Winsock:  Connection reset\n"
                                                    "  sub-error: (greyed)  (greyed)\n"
                                                    "  <OK>\n");
  EXPECT_EQ(os::DialogBoxParamA(module, "NOSUCHBOX", nullptr, error_procedure, 0), -1);
  EXPECT_TRUE(os::FreeLibrary(module));
}

TEST(Dialogs, RecorderObservesWithoutShowing) {
  // Capturing starts before the recorder exists and ends after it is gone, so output from its
  // setup or teardown would be noticed too.
  testing::internal::CaptureStderr();
  {
    ui_recorder ui;
    EXPECT_EQ(os::MessageBoxA(nullptr, "text", "caption", MB_ICONWARNING), IDOK);
    HMODULE module = os::LoadLibraryA("TOLVAR32.DLL");
    EXPECT_EQ(os::DialogBoxParamA(module, "RPCERRORBOX", os::GetActiveWindow(), error_procedure, 9), 5);
    os::FreeLibrary(module);

    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "caption");
    EXPECT_EQ(ui.boxes[0].text, "text");
    EXPECT_EQ(ui.boxes[0].style, MB_ICONWARNING);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    const dialog_record &d = ui.dialogs[0];
    EXPECT_EQ(d.template_name, "RPCERRORBOX");
    EXPECT_EQ(d.instance, os::library_module());
    EXPECT_EQ(d.param, 9);
    EXPECT_EQ(d.title, "clnt_call");
    EXPECT_EQ(d.text(101), "Connection reset");
    EXPECT_EQ(d.text(102), ": Unable to send");
    EXPECT_TRUE(d.greyed(104));
    // The counterpart to the check above: an item that was never disabled must not be reported as
    // greyed.
    EXPECT_FALSE(d.greyed(102));
    EXPECT_EQ(d.result, 5);
    EXPECT_EQ(ui.loaded, std::vector<std::string>{"TOLVAR32.DLL"});
    EXPECT_EQ(ui.frees, 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(os::calls.MessageBoxA, os::default_calls().MessageBoxA) << "restored";
}

TEST(Dialogs, StandardOutputCapture) {
  stdout_capture out;
  std::printf("Client create: Out of memory\n");
  EXPECT_EQ(out.text(), "Client create: Out of memory\n");
}

} // namespace
} // namespace tolvar::test
