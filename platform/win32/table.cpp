// The platform table of the Windows backend, filled by field name from the
// list of calls: every entry is the real system function behind a forwarder
// of this folder. The table is built at compile time, so it is complete
// before any constructor of the program or of the DLL runs.
#include "platform/win32/win32.hpp"

namespace tolvar::os {

namespace {

#define TOLVAR_OS_ENTRY(type, name, parameters) .name = win32::name,
constexpr call_table windows_calls = {TOLVAR_OS_CALLS(TOLVAR_OS_ENTRY)};
#undef TOLVAR_OS_ENTRY

} // namespace

constinit call_table calls = windows_calls;

const call_table &default_calls() { return windows_calls; }

} // namespace tolvar::os
