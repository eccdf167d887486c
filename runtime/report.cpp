// Messages to the user: qk_errorMsg and the general report.
#include "runtime/report.hpp"

#include <cstdio>
#include <cstring>

#include "platform/os.hpp"
#include "runtime/task.hpp"

using namespace tolvar;

namespace {

constexpr size_t message_size = 512;

// Copies text into buffer (message_size bytes) up to its last newline, if it
// has one; longer texts keep their first message_size - 1 bytes.
void copy_to_last_newline(char *buffer, const char *text) {
  const char *newline = std::strrchr(text, '\n');
  size_t length = newline != nullptr ? static_cast<size_t>(newline - text) : std::strlen(text);
  if (length > message_size - 1) length = message_size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

bool reports_shown() { return rpc_current_task != nullptr && rpc_current_task->silent == 0; }

} // namespace

int32_t qk_errorMsg(const char *caption, const char *text) {
  if (!reports_shown()) return 0;
  char message[message_size];
  copy_to_last_newline(message, text);
  if (rpc_current_task->console_mode) {
    int written = std::printf("%s: %s\n", caption, message);
    // A console program may block or stop right after a report.
    std::fflush(stdout);
    return written;
  }
  return os::MessageBoxA(nullptr, message, caption, MB_ICONWARNING | MB_OK);
}

void tolvar::rpc_report(const char *text) {
  if (!reports_shown()) return;
  char message[message_size];
  copy_to_last_newline(message, text);
  qk_errorMsg("General RPC Error", message);
}
