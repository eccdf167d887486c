// Where the Windows build runs on Wine rather than on Windows. Wine departs
// from the real platform in a few places the suite can see (it never runs
// blocking hooks, it reports every loopback sender as 127.0.0.1, ...); a test
// that checks one of those skips under Wine with a message naming the Wine
// behaviour, and keeps checking everywhere else.
#pragma once

#include <gtest/gtest.h>

namespace tolvar::test {

// True in a Windows program that Wine runs (its ntdll exports
// wine_get_version); false on Windows and on the POSIX build.
bool running_under_wine();

} // namespace tolvar::test

// Skips the current test under Wine; `why` names what Wine does differently.
#define SKIP_UNDER_WINE(why)                                                                                           \
  do {                                                                                                                 \
    if (::tolvar::test::running_under_wine()) GTEST_SKIP() << "Wine " << why;                                          \
  } while (0)
