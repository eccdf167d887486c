// The three routes of a message (message box, console line, error box) and
// what silences them.
#include "runtime_fixture.hpp"

#include <map>

#include "runtime/report.hpp"

namespace runtime_test {
namespace {

using ReportTest = RuntimeTest;

std::string console_output_of(void (*show)()) {
  testing::internal::CaptureStdout();
  show();
  return testing::internal::GetCapturedStdout();
}

TEST_F(ReportTest, MessagesAreCutAtTheirLastNewline) {
  std::string long_text(600, 'x');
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
    reset();
    ASSERT_EQ(start(console ? nullptr : fake_window()), 1);
    ASSERT_EQ(rpc_current_task->console_mode, console ? 1 : 0);
    for (const row &r : rows) {
      SCOPED_TRACE(r.text.substr(0, 30));
      boxes.clear();
      testing::internal::CaptureStdout();
      if (r.general)
        rpc_report(r.text.c_str());
      else
        qk_errorMsg(r.caption, r.text.c_str());
      std::string printed = testing::internal::GetCapturedStdout();
      if (console) {
        EXPECT_EQ(printed, r.caption_shown + ": " + r.text_shown + "\n");
        EXPECT_TRUE(boxes.empty());
      } else {
        EXPECT_EQ(printed, "");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, r.caption_shown);
        EXPECT_EQ(boxes[0].text, r.text_shown);
        EXPECT_EQ(boxes[0].type, MB_ICONWARNING | MB_OK);
        EXPECT_EQ(boxes[0].owner, nullptr);
      }
    }
  }
}

// A dialog run as the platform runs it: the procedure gets WM_INITDIALOG,
// then the OK command; what it does to the controls is recorded.
struct dialog_run {
  static inline HINSTANCE instance;
  static inline std::string template_name;
  static inline HWND owner;
  static inline std::string title;
  static inline std::map<int, std::string> texts;
  static inline std::map<int, bool> disabled;
  static inline INT_PTR init_answer, ended_with;
  static inline int runs;

  static HWND dialog() { return fake_window(0x500); }
  static HWND control(int id) { return fake_window(0x600 + static_cast<uintptr_t>(id)); }

  static void install() {
    runs = 0;
    texts.clear();
    disabled.clear();
    title.clear();
    ended_with = -1;
    os::calls.GetActiveWindow = [] { return fake_window(0x700); };
    os::calls.DialogBoxParamA = [](HINSTANCE i, LPCSTR name, HWND o, DLGPROC procedure, LPARAM param) -> INT_PTR {
      ++runs;
      instance = i;
      template_name = name;
      owner = o;
      init_answer = procedure(dialog(), WM_INITDIALOG, 0, param);
      EXPECT_EQ(procedure(dialog(), WM_PAINT, 0, 0), 0);
      EXPECT_EQ(procedure(dialog(), WM_COMMAND, 2, 0), 0);
      EXPECT_EQ(procedure(dialog(), WM_COMMAND, IDOK, 0), 1);
      return ended_with;
    };
    os::calls.SetWindowTextA = [](HWND w, LPCSTR text) -> BOOL {
      EXPECT_EQ(w, dialog());
      title = text;
      return TRUE;
    };
    os::calls.SetDlgItemTextA = [](HWND w, int id, LPCSTR text) -> BOOL {
      EXPECT_EQ(w, dialog());
      texts[id] = text;
      return TRUE;
    };
    os::calls.GetDlgItem = [](HWND, int id) { return control(id); };
    os::calls.EnableWindow = [](HWND w, BOOL enable) -> BOOL {
      for (int id : {104, 105})
        if (w == control(id)) disabled[id] = !enable;
      return TRUE;
    };
    os::calls.EndDialog = [](HWND w, INT_PTR result) -> BOOL {
      EXPECT_EQ(w, dialog());
      ended_with = result;
      return TRUE;
    };
  }
};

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
  for (const row &r : rows) {
    SCOPED_TRACE(r.rpc_text);
    dialog_run::install();
    std::vector<char> rpc_text(r.rpc_text.begin(), r.rpc_text.end());
    rpc_text.push_back('\0');
    rpc_error_box_rpc_text = rpc_text.data();
    rpc_error_box_socket_text = "Connection reset";
    EXPECT_EQ(rpc_error_box("myprog"), 1);
    ASSERT_EQ(dialog_run::runs, 1);
    EXPECT_EQ(dialog_run::instance, os::library_module());
    EXPECT_EQ(dialog_run::template_name, "RPCERRORBOX");
    EXPECT_EQ(dialog_run::owner, fake_window(0x700));
    EXPECT_EQ(dialog_run::init_answer, 1);
    EXPECT_EQ(dialog_run::title, "myprog");
    EXPECT_EQ(dialog_run::texts[101], "Connection reset");
    EXPECT_EQ(dialog_run::texts[102], r.status_line);
    if (r.greyed) {
      EXPECT_EQ(dialog_run::texts.count(104), 0u);
      EXPECT_TRUE(dialog_run::disabled[104]);
      EXPECT_TRUE(dialog_run::disabled[105]);
    } else {
      EXPECT_EQ(dialog_run::texts[104], r.sub_error);
      EXPECT_TRUE(dialog_run::disabled.empty());
    }
  }
}

TEST_F(ReportTest, ErrorBoxInConsoleModeIsOneLine) {
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(rpc_current_task->console_mode, 1);
  dialog_run::install();
  static std::string rpc_text;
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
    rpc_text = r.rpc_text;
    rpc_error_box_rpc_text = rpc_text.c_str();
    EXPECT_EQ(console_output_of([] { rpc_error_box("prog"); }), r.printed);
  }
  EXPECT_EQ(dialog_run::runs, 0);
}

TEST_F(ReportTest, SilentShowsNothingOnAnyRoute) {
  rpc_error_box_rpc_text = "rpc";
  rpc_error_box_socket_text = "socket";
  for (bool console : {false, true}) {
    for (bool by_flag : {false, true}) {
      reset();
      ASSERT_EQ(start(console ? nullptr : fake_window(), class5_version, by_flag ? 101 | 0x80 : 101), 1);
      if (!by_flag) {
        EXPECT_EQ(RPCControl(128, 0), 1);
      }
      dialog_run::install();
      std::string printed = console_output_of([] {
        qk_errorMsg("caption", "text");
        rpc_report("report");
        EXPECT_EQ(rpc_error_box("prefix"), 0);
      });
      EXPECT_EQ(printed, "");
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(dialog_run::runs, 0);
    }
  }
}

} // namespace
} // namespace runtime_test
