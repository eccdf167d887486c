// The library's own module and the DLL entry point.
#include "platform/win32/win32.hpp"

// Answers TRUE for every reason and does nothing else: all set-up happens
// when the program initialises the library.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace tolvar::os {

// The module whose code this is, found from one of its own addresses: the
// DLL when the library is a DLL (whatever its file is called), the program
// when the library is linked into it. The reference count is left alone, so
// there is nothing to release. Any thread; never null.
HMODULE library_module() {
  static HMODULE const self = [] {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&library_module), &module))
      module = ::GetModuleHandleA(nullptr);
    return module;
  }();
  return self;
}

// A program's address of an exported function is the DLL's own: it
// imports the address, and nothing interposes on a DLL's exports.
void (*exported_function(const char *))() { return nullptr; }

} // namespace tolvar::os
