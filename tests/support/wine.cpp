// Telling Wine from Windows. Test support only: the library never asks.
#include "support/wine.hpp"

#include "tolvar/platform.h"

namespace tolvar::test {

bool running_under_wine() {
#if defined(_WIN32)
  // Looked up once: the answer cannot change while the process runs.
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
#else
  return false;
#endif
}

} // namespace tolvar::test
