// Kernel services: version, clock, process, critical sections, threads and
// the C runtime heap. All may be called from any thread.
#include <process.h>
#include <stdlib.h>

#include "platform/win32/win32.hpp"

namespace tolvar::os::win32 {

// The system's version word: major version in the low byte, minor in the
// next, build (NT) or 0x8000-flagged reserved bits (9x) in the high word.
DWORD GetVersion() { return ::GetVersion(); }
void GetSystemTime(SYSTEMTIME *time) { ::GetSystemTime(time); }
DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }

// Critical sections are recursive: their owner may enter again.
void InitializeCriticalSection(CRITICAL_SECTION *section) { ::InitializeCriticalSection(section); }
void EnterCriticalSection(CRITICAL_SECTION *section) { ::EnterCriticalSection(section); }
void LeaveCriticalSection(CRITICAL_SECTION *section) { ::LeaveCriticalSection(section); }
void DeleteCriticalSection(CRITICAL_SECTION *section) { ::DeleteCriticalSection(section); }

// Starts a thread through the C runtime, with default security and stack
// size; answers its handle (the caller closes it) or 0, and the thread id.
uintptr_t beginthreadex(thread_start start, void *argument, unsigned flags, unsigned *thread_id) {
  return ::_beginthreadex(nullptr, 0, start, argument, flags, thread_id);
}

BOOL SetThreadPriority(HANDLE thread, int priority) { return ::SetThreadPriority(thread, priority); }
BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

HANDLE CreateEventA(void *security, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  return ::CreateEventA(static_cast<SECURITY_ATTRIBUTES *>(security), manual_reset, initial_state, name);
}
BOOL SetEvent(HANDLE event) { return ::SetEvent(event); }
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return ::WaitForSingleObject(handle, milliseconds); }
DWORD GetTickCount() { return ::GetTickCount(); }
DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }

void *calloc(size_t count, size_t size) { return ::calloc(count, size); }
void *malloc(size_t size) { return ::malloc(size); }
void *realloc(void *block, size_t size) { return ::realloc(block, size); }
void free(void *block) { ::free(block); }

} // namespace tolvar::os::win32

namespace tolvar::os {

// Windows has no user and group numbers; the library then sends its fixed
// identity.
bool unix_identity(uint32_t *, uint32_t *, uint32_t *, int *, int) { return false; }

} // namespace tolvar::os
