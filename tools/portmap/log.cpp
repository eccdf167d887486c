/*
 * Writes formatted lines to the standard error while a process-wide switch is on, and condenses
 * repeated events into one counted line.
 */
#include "log.hpp"

#include <cstdarg>
#include <cstdio>

namespace portmap {

namespace {
bool enabled = false;
}

void log_enable(bool on) { enabled = on; }
bool log_enabled() { return enabled; }

void log_line(const char *format, ...) {
  if (!enabled) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "tolvar-portmap: %s\n", text);
  std::fflush(stderr);
}

void rate_limited_log::note(const char *detail) {
  ++since_;
  auto now = std::chrono::steady_clock::now();
  // With a 60 second interval, events at 0, 10 and 70 seconds give two lines, counting 1 and 2.
  if (logged_ && now - last_ < interval_) return;
  log_line("%s (%llu since the last report; last: %s)", what_, static_cast<unsigned long long>(since_), detail);
  logged_ = true;
  last_ = now;
  since_ = 0;
}

} // namespace portmap
