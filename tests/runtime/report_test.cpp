// The three routes of a message (message box, console line, error box) and
// what silences them.
#include "runtime_fixture.hpp"

#include <string>

#include "runtime/report.hpp"

namespace runtime_test {
namespace {

using ReportTest = RuntimeTest;

// Each row runs in both modes, so the box and the console line are held to the same cut text.
TEST_F(ReportTest, MessagesAreCutAtTheirLastNewline) {
  // Longer than the 511 characters that are kept. With "\nend" added the newline sits at index
  // 600, past that limit, so the length cut comes first and leaves no newline to cut at.
  std::string long_text(600, 'x');
  // A null caption marks the rpc_report rows, which get the general caption. That route cuts once
  // itself and once more on the way out: "a\nb\nc" becomes "a\nb", then "a".
  struct row {
    const char *caption;
    std::string text;
    bool general; // through rpc_report
    std::string caption_shown, text_shown;
  } rows[] = {
      {"Client create", "Out of memory\nsecond line", false, "Client create", "Out of memory"},
      {"C", "a\nb\nc", false, "C", "a\nb"},
      {"C", "trailing\n", false, "C", "trailing"},
      {"C", "", false, "C", ""},
      {"C", long_text, false, "C", std::string(511, 'x')},
      {"C", long_text + "\nend", false, "C", std::string(511, 'x')},
      {nullptr, "svc_sendreply error\n", true, "General RPC Error", "svc_sendreply error"},
      {nullptr, "a\nb\nc", true, "General RPC Error", "a"}, // cut twice
      {nullptr, "xprt_register: out of memory", true, "General RPC Error", "xprt_register: out of memory"},
  };
  for (bool console : {false, true}) {
    // Without the reset the second start would be a nested one and would not count as the first
    // initialisation.
    reset();
    // On version class 5 the window decides the route: none means console lines, a window means
    // message boxes.
    ASSERT_EQ(start(console ? nullptr : fake_window()), 1);
    ASSERT_EQ(rpc_current_task->console_mode, console ? 1 : 0);
    for (const row &r : rows) {
      SCOPED_TRACE(r.text.substr(0, 30));
      // The recorder keeps adding boxes, so it is emptied for the count of one below to belong to
      // this row.
      ui->boxes.clear();
      test::stdout_capture output;
      if (r.general)
        rpc_report(r.text.c_str());
      else
        qk_errorMsg(r.caption, r.text.c_str());
      std::string printed = output.text();
      if (console) {
        EXPECT_EQ(printed, r.caption_shown + ": " + r.text_shown + "\n");
        EXPECT_TRUE(ui->boxes.empty());
      } else {
        EXPECT_EQ(printed, "");
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].caption, r.caption_shown);
        EXPECT_EQ(ui->boxes[0].text, r.text_shown);
        EXPECT_EQ(ui->boxes[0].style, static_cast<UINT>(MB_ICONWARNING | MB_OK));
        // The box has no owner, even though the library was started with an application window.
        EXPECT_EQ(ui->boxes[0].owner, nullptr);
      }
    }
  }
}

// The text is split at its first semicolon, and the character after it is skipped as the expected
// blank. In "a;b;c" that drops the "b" and leaves ";c". The sub-error controls are greyed only
// when there is no semicolon at all, so "ends here;" has an empty sub-error that is not greyed.
TEST_F(ReportTest, ErrorBoxSplitsTheSubError) {
  struct row {
    std::string rpc_text;
    std::string status_line, sub_error;
    bool greyed;
  } rows[] = {
      {": Unable to send; Connection reset by the remote side", ": Unable to send",
       "Connection reset by the remote side", false},
      {": Timed out", ": Timed out", "", true},
      {"a;b;c", "a", ";c", false},
      {"ends here;", "ends here", "", false}, // nothing read past the end
  };
  ASSERT_EQ(start(fake_window()), 1);
  ASSERT_EQ(rpc_current_task->console_mode, 0);
  ASSERT_NE(os::library_module(), nullptr);
  // The dialog takes the window active at the time as its owner, not the one given to start().
  ui->active_window = fake_window(0x700);
  rpc_error_box_socket_text = "Connection reset";
  for (const row &r : rows) {
    SCOPED_TRACE(r.rpc_text);
    ui->dialogs.clear();
    std::string rpc_text = r.rpc_text;
    // The box takes its texts through global pointers, so the string must stay alive until the
    // call is over.
    rpc_error_box_rpc_text = rpc_text.c_str();
    EXPECT_EQ(rpc_error_box("myprog"), 1);
    ASSERT_EQ(ui->dialogs.size(), 1u);
    const test::dialog_record &d = ui->dialogs[0];
    EXPECT_EQ(d.instance, os::library_module());
    EXPECT_EQ(d.template_name, "RPCERRORBOX");
    EXPECT_EQ(d.owner, fake_window(0x700));
    EXPECT_EQ(d.param, 0);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.title, "myprog");
    EXPECT_EQ(d.text(101), "Connection reset");
    EXPECT_EQ(d.text(102), r.status_line);
    EXPECT_EQ(d.text(104), r.sub_error);
    EXPECT_EQ(d.greyed(104), r.greyed);
    // Control 105 follows 104: both are greyed or neither is.
    EXPECT_EQ(d.greyed(105), r.greyed);
  }
  // The template is reached through the library's own module, not by a
  // file name that need not match the library's.
  EXPECT_TRUE(ui->loaded.empty());

  // A dialog that cannot be made shows nothing and reports nothing.
  ui->fail_dialog = true;
  EXPECT_EQ(rpc_error_box("myprog"), 0);
  EXPECT_TRUE(ui->boxes.empty());

  // Only the initialisation and the OK command are the procedure's.
  EXPECT_EQ(ErrorProc(fake_window(0x500), WM_PAINT, 0, 0), 0);
  // Command 2 is the Cancel button's identifier, and a result of 0 leaves the message to the
  // dialog manager.
  EXPECT_EQ(ErrorProc(fake_window(0x500), WM_COMMAND, 2, 0), 0);
}

// The line is put together as prefix, RPC text and socket text, then cut to 255 characters. With
// 300 times "r" the first 12 characters are "prog;  RPC: ", 243 of the "r" remain and the socket
// part is lost. The leading colon and the newline come on top of the 255.
TEST_F(ReportTest, ErrorBoxInConsoleModeIsOneLine) {
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(rpc_current_task->console_mode, 1);
  rpc_error_box_socket_text = "Connection reset by the remote side";
  struct row {
    std::string rpc_text, printed;
  } rows[] = {
      {": Unable to send; Connection reset by the remote side",
       ": prog;  RPC: : Unable to send; Connection reset by the remote side;  WINSOCK: Connection reset by the "
       "remote side\n"},
      {std::string(300, 'r'), ": " + ("prog;  RPC: " + std::string(300, 'r')).substr(0, 255) + "\n"},
  };
  for (const row &r : rows) {
    rpc_error_box_rpc_text = r.rpc_text.c_str();
    test::stdout_capture output;
    rpc_error_box("prog");
    EXPECT_EQ(output.text(), r.printed);
  }
  EXPECT_TRUE(ui->dialogs.empty());
}

// Silence is tried in both modes and by both ways of asking for it: the 0x80 bit in the
// initialising code, or code 128 once the library runs.
TEST_F(ReportTest, SilentShowsNothingOnAnyRoute) {
  // Both texts are set, so an empty output below cannot come from there being nothing to show.
  rpc_error_box_rpc_text = "rpc";
  rpc_error_box_socket_text = "socket";
  for (bool console : {false, true}) {
    for (bool by_flag : {false, true}) {
      reset();
      ASSERT_EQ(start(console ? nullptr : fake_window(), class5_version, by_flag ? 101 | 0x80 : 101), 1);
      if (!by_flag) {
        EXPECT_EQ(RPCControl(128, 0), 1);
      }
      test::stdout_capture output;
      qk_errorMsg("caption", "text");
      rpc_report("report");
      // The same answer as for a dialog that could not be made: 0 means nothing was shown.
      EXPECT_EQ(rpc_error_box("prefix"), 0);
      EXPECT_EQ(output.text(), "");
      EXPECT_TRUE(ui->boxes.empty());
      EXPECT_TRUE(ui->dialogs.empty());
    }
  }
}

} // namespace
} // namespace runtime_test
