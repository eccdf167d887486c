// The clock stamp of AUTH_UNIX credentials.
#include "platform/os.hpp"
#include "rpc/auth_unix.hpp"

namespace os = tolvar::os;

// The seconds word is not a count of seconds: it folds the date and the
// time of day to the minute into one number, which is all a server compares.
void rpc_time_stamp(uint32_t *seconds, uint32_t *microseconds) {
  os::SYSTEMTIME now{};
  os::GetSystemTime(&now);
  *seconds = (static_cast<uint32_t>(now.wDay) * 24u + now.wHour) * 60u + now.wMinute +
             ((static_cast<uint32_t>(now.wYear) + now.wMonth + now.wDayOfWeek) << 16);
  *microseconds = static_cast<uint32_t>(now.wMilliseconds) * 1000u;
}
