// The POSIX backend's table of entry points.
#include <cstdlib>

#include "platform/posix/backend.hpp"

namespace tolvar::os {
namespace {

void *heap_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void *heap_malloc(size_t size) { return std::malloc(size); }
void *heap_realloc(void *block, size_t size) { return std::realloc(block, size); }
void heap_free(void *block) { std::free(block); }

constexpr call_table backend = {
    posix::WSAStartup,
    posix::WSACleanup,
    posix::WSAGetLastError,
    posix::WSASetLastError,
    posix::socket,
    posix::bind,
    posix::listen,
    posix::accept,
    posix::connect,
    posix::getsockname,
    posix::getpeername,
    posix::send,
    posix::recv,
    posix::sendto,
    posix::recvfrom,
    posix::setsockopt,
    posix::getsockopt,
    posix::ioctlsocket,
    posix::shutdown,
    posix::closesocket,
    posix::select,
    posix::gethostname,
    posix::gethostbyname,
    posix::getprotobyname,
    posix::WSASetBlockingHook,
    posix::WSAUnhookBlockingHook,
    posix::WSACancelBlockingCall,
    posix::WSAIsBlocking,
    posix::WSAAsyncSelect,

    posix::RegisterClassA,
    posix::UnregisterClassA,
    posix::CreateWindowExA,
    posix::DestroyWindow,
    posix::DefWindowProcA,
    posix::LoadCursorA,
    posix::GetWindowLongA,
    posix::PeekMessageA,
    posix::GetMessageA,
    posix::TranslateMessage,
    posix::DispatchMessageA,
    posix::PostMessageA,
    posix::PostQuitMessage,
    posix::GetActiveWindow,
    posix::MessageBoxA,
    posix::DialogBoxParamA,
    posix::EndDialog,
    posix::SetWindowTextA,
    posix::SetDlgItemTextA,
    posix::GetDlgItem,
    posix::EnableWindow,
    posix::LoadLibraryA,
    posix::FreeLibrary,

    posix::GetVersion,
    posix::GetSystemTime,
    posix::GetCurrentProcessId,
    posix::InitializeCriticalSection,
    posix::EnterCriticalSection,
    posix::LeaveCriticalSection,
    posix::DeleteCriticalSection,
    posix::beginthreadex,
    posix::SetThreadPriority,
    posix::CloseHandle,
    posix::FormatMessageA,
    posix::Sleep,
    posix::LocalFree,
    posix::CreateEventA,
    posix::SetEvent,
    posix::WaitForSingleObject,
    posix::GetTickCount,
    posix::GetCurrentThreadId,
    posix::EnumThreadWindows,

    heap_calloc,
    heap_malloc,
    heap_realloc,
    heap_free,
};

} // namespace

constinit call_table calls = backend;

const call_table &default_calls() { return backend; }

} // namespace tolvar::os
