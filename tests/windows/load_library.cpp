// Loads HV58TOLVAR32.dll by name, as an application does, and resolves every
// name of the export list; then checks that the error dialog template and
// the version record are resources of the DLL, and that the library starts
// and stops through the resolved entry points. Exits 1 on the first fault.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char *const names[] = {
#include "export_names.inc"
};

int failures = 0;

void fail(const char *what, const char *detail) {
  std::printf("FAIL %s: %s\n", what, detail);
  ++failures;
}

// The InternalName of the version record, or an empty text.
void internal_name(HMODULE dll, char *out, size_t size) {
  out[0] = 0;
  HRSRC found = FindResourceA(dll, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */);
  if (!found) return;
  const char *data = static_cast<const char *>(LockResource(LoadResource(dll, found)));
  DWORD length = SizeofResource(dll, found);
  // the record stores its texts as UTF-16: look for the key, take the value
  static const wchar_t key[] = L"InternalName";
  for (DWORD at = 0; at + sizeof key < length; at += 2) {
    if (std::memcmp(data + at, key, sizeof key) != 0) continue;
    DWORD value = (at + sizeof key + 3) & ~3u;
    size_t n = 0;
    for (; n + 1 < size && value + 2 * n + 1 < length && data[value + 2 * n]; ++n) out[n] = data[value + 2 * n];
    out[n] = 0;
    return;
  }
}

} // namespace

int main() {
  // The suite's Wine prefix reports Windows NT 4.0, whose version word has 5
  // in its top byte: that makes RPCInit(0) run in console mode, so no test
  // waits on a message box nobody closes.
  DWORD version = GetVersion();
  if (version >> 24 != 5) fail("GetVersion", "the prefix does not report Windows NT 4.0");
  HMODULE dll = LoadLibraryA("HV58TOLVAR32.dll");
  if (!dll) {
    std::printf("FAIL LoadLibraryA(HV58TOLVAR32.dll): error %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  for (const char *name : names)
    if (!GetProcAddress(dll, name)) fail("GetProcAddress", name);

  if (!FindResourceA(dll, "RPCERRORBOX", MAKEINTRESOURCEA(5) /* RT_DIALOG */))
    fail("dialog template", "RPCERRORBOX is not a resource of the DLL");
  char inner[64];
  internal_name(dll, inner, sizeof inner);
  if (std::strcmp(inner, "TOLVAR32.DLL") != 0) fail("version record", "inner name is not TOLVAR32.DLL");

  using init_fn = int32_t (*)(HWND);
  using exit_fn = int32_t (*)();
  // GetProcAddress answers a generic pointer; the entry points are cdecl
  using any_fn = void (*)();
  auto init = reinterpret_cast<init_fn>(reinterpret_cast<any_fn>(GetProcAddress(dll, "RPCInit")));
  auto done = reinterpret_cast<exit_fn>(reinterpret_cast<any_fn>(GetProcAddress(dll, "RPCExit")));
  if (init && done) {
    if (init(nullptr) != 1) fail("RPCInit(0)", "did not answer 1");
    if (done() != 1) fail("RPCExit()", "did not answer 1");
  }
  if (!FreeLibrary(dll)) fail("FreeLibrary", "failed");

  std::printf("%zu names resolved, %d failures\n", sizeof names / sizeof names[0], failures);
  return failures ? 1 : 0;
}
