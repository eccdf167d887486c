// Error numbers. Winsock already speaks the WSA numbers the library tests,
// so nothing is translated here; this is where it would be.
#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

// The calling thread's last socket error.
int WSAGetLastError() { return ::WSAGetLastError(); }
void WSASetLastError(int error) { ::WSASetLastError(error); }

// The system's text of an error number (socket errors included), written to
// `buffer`; answers its length, 0 when the system has no text.
DWORD FormatMessageA(DWORD flags, const void *source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                     va_list *arguments) {
  return ::FormatMessageA(flags, source, id, language, buffer, size, arguments);
}

// Releases a text FormatMessageA allocated (FORMAT_MESSAGE_ALLOCATE_BUFFER);
// answers null on success.
void *LocalFree(void *block) { return ::LocalFree(block); }

} // namespace tolvar::os::win32
