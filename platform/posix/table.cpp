// The POSIX backend's table of entry points, filled by field name from the
// list of calls.
#include "platform/posix/backend.hpp"

namespace tolvar::os {
namespace {

#define TOLVAR_OS_ENTRY(type, name, parameters) .name = posix::name,
constexpr call_table backend = {TOLVAR_OS_CALLS(TOLVAR_OS_ENTRY)};
#undef TOLVAR_OS_ENTRY

} // namespace

constinit call_table calls = backend;

const call_table &default_calls() { return backend; }

} // namespace tolvar::os
