// The portmapper's log: one line per change on the standard error, only in
// the foreground (a detached portmapper and a service have no terminal).
#pragma once

#include <chrono>
#include <cstdint>

namespace portmap {

// Turns the log on or off (off at start).
void log_enable(bool on);
bool log_enabled();

// One line: "tolvar-portmap: " and the formatted text.
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An event that may come in floods (answers withheld from remote senders):
// counted, and logged at most once per interval with the count since.
class rate_limited_log {
public:
  explicit rate_limited_log(const char *what, std::chrono::seconds interval = std::chrono::seconds(60))
      : what_(what), interval_(interval) {}
  void note(const char *detail);

private:
  const char *what_;
  std::chrono::seconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool logged_ = false;
  uint64_t since_ = 0;
};

} // namespace portmap
