/* A C program linked against the import library, as applications are. With
 * a window of its own given to RPCInit the library shows real windows: this
 * checks that the error dialog comes up from HV58TOLVAR32.dll with the
 * library's texts in it, and that a message box shows the first line of its
 * text. A watcher thread reads each window and closes it with OK. Exits 1
 * on a fault. */
#include <stdio.h>
#include <string.h>
#include <tolvar/rpc.h>

typedef struct seen_window {
  const char *title;
  int found;
  char text[3][128]; /* dialog: controls 102, 101, 104; box: its text */
  BOOL sub_enabled;
} seen_window;

static int failures;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAIL %s\n", what);
    ++failures;
  }
}

/* Waits up to five seconds for the dialog-class window of that title, reads
 * it and presses OK. */
static DWORD WINAPI watch(LPVOID argument) {
  seen_window *seen = (seen_window *)argument;
  for (int tries = 0; tries < 200; ++tries) {
    HWND box = FindWindowA("#32770", seen->title);
    if (box) {
      static const int ids[3] = {102, 101, 104};
      for (int i = 0; i < 3; ++i) GetDlgItemTextA(box, ids[i], seen->text[i], sizeof seen->text[i]);
      if (!seen->text[0][0]) GetDlgItemTextA(box, 0xFFFF, seen->text[0], sizeof seen->text[0]);
      seen->sub_enabled = IsWindowEnabled(GetDlgItem(box, 104));
      seen->found = 1;
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(25);
  }
  return 1;
}

static void shown_by(void (*show)(void), seen_window *seen) {
  HANDLE watcher = CreateThread(NULL, 0, watch, seen, 0, NULL);
  show();
  WaitForSingleObject(watcher, 10000);
  CloseHandle(watcher);
}

static void error_box(void) {
  get_rpc_createerr()->status = RPC_STAT_UNKNOWN_HOST;
  clnt_pcreateerror("dll_client");
}

static void message_box(void) { qk_errorMsg("dll_client message", "first line\nsecond line"); }

int main(void) {
  WNDCLASSA window_class;
  memset(&window_class, 0, sizeof window_class);
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "dll_client";
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, "dll_client", "dll_client", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL,
                                window_class.hInstance, NULL);
  check(window != NULL, "CreateWindowExA");
  check(RPCInit(window) == 1, "RPCInit(window) answers 1");

  seen_window dialog = {"dll_client", 0, {{0}}, TRUE};
  shown_by(error_box, &dialog);
  check(dialog.found, "the error dialog appears (template found in the DLL)");
  printf("dialog: tolvar '%s', winsock '%s', sub-error '%s' (%s)\n", dialog.text[0], dialog.text[1], dialog.text[2],
         dialog.sub_enabled ? "enabled" : "greyed");
  check(strstr(dialog.text[0], "Unknown host") != NULL, "the dialog shows the status text");
  check(strcmp(dialog.text[1], "99999") != 0, "the dialog shows a socket text");
  check(!dialog.sub_enabled && dialog.text[2][0] == 0, "no sub-error: greyed and empty");

  seen_window box = {"dll_client message", 0, {{0}}, TRUE};
  shown_by(message_box, &box);
  check(box.found, "the message box appears");
  printf("message box: '%s'\n", box.text[0]);
  check(strcmp(box.text[0], "first line") == 0, "the message box shows the first line only");

  check(RPCExit() == 1, "RPCExit answers 1");
  DestroyWindow(window);
  printf("%d failures\n", failures);
  return failures ? 1 : 0;
}
