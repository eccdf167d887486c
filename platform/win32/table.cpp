// The platform table of the Windows backend: every entry is the real
// system function behind a forwarder of this folder. The table is built at
// compile time, so it is complete before any constructor of the program or
// of the DLL runs.
#include "platform/win32/win32.hpp"

namespace tolvar::os {

namespace {

constexpr call_table windows_calls = {
    .WSAStartup = win32::WSAStartup,
    .WSACleanup = win32::WSACleanup,
    .WSAGetLastError = win32::WSAGetLastError,
    .WSASetLastError = win32::WSASetLastError,
    .socket = win32::socket,
    .bind = win32::bind,
    .listen = win32::listen,
    .accept = win32::accept,
    .connect = win32::connect,
    .getsockname = win32::getsockname,
    .getpeername = win32::getpeername,
    .send = win32::send,
    .recv = win32::recv,
    .sendto = win32::sendto,
    .recvfrom = win32::recvfrom,
    .setsockopt = win32::setsockopt,
    .getsockopt = win32::getsockopt,
    .ioctlsocket = win32::ioctlsocket,
    .shutdown = win32::shutdown,
    .closesocket = win32::closesocket,
    .select = win32::select,
    .gethostname = win32::gethostname,
    .gethostbyname = win32::gethostbyname,
    .getprotobyname = win32::getprotobyname,
    .WSASetBlockingHook = win32::WSASetBlockingHook,
    .WSAUnhookBlockingHook = win32::WSAUnhookBlockingHook,
    .WSACancelBlockingCall = win32::WSACancelBlockingCall,
    .WSAIsBlocking = win32::WSAIsBlocking,
    .WSAAsyncSelect = win32::WSAAsyncSelect,

    .RegisterClassA = win32::RegisterClassA,
    .UnregisterClassA = win32::UnregisterClassA,
    .CreateWindowExA = win32::CreateWindowExA,
    .DestroyWindow = win32::DestroyWindow,
    .DefWindowProcA = win32::DefWindowProcA,
    .LoadCursorA = win32::LoadCursorA,
    .GetWindowLongA = win32::GetWindowLongA,
    .PeekMessageA = win32::PeekMessageA,
    .GetMessageA = win32::GetMessageA,
    .TranslateMessage = win32::TranslateMessage,
    .DispatchMessageA = win32::DispatchMessageA,
    .PostMessageA = win32::PostMessageA,
    .PostQuitMessage = win32::PostQuitMessage,
    .GetActiveWindow = win32::GetActiveWindow,
    .MessageBoxA = win32::MessageBoxA,
    .DialogBoxParamA = win32::DialogBoxParamA,
    .EndDialog = win32::EndDialog,
    .SetWindowTextA = win32::SetWindowTextA,
    .SetDlgItemTextA = win32::SetDlgItemTextA,
    .GetDlgItem = win32::GetDlgItem,
    .EnableWindow = win32::EnableWindow,
    .LoadLibraryA = win32::LoadLibraryA,
    .FreeLibrary = win32::FreeLibrary,

    .GetVersion = win32::GetVersion,
    .GetSystemTime = win32::GetSystemTime,
    .GetCurrentProcessId = win32::GetCurrentProcessId,
    .InitializeCriticalSection = win32::InitializeCriticalSection,
    .EnterCriticalSection = win32::EnterCriticalSection,
    .LeaveCriticalSection = win32::LeaveCriticalSection,
    .DeleteCriticalSection = win32::DeleteCriticalSection,
    .beginthreadex = win32::beginthreadex,
    .SetThreadPriority = win32::SetThreadPriority,
    .CloseHandle = win32::CloseHandle,
    .FormatMessageA = win32::FormatMessageA,
    .Sleep = win32::Sleep,
    .LocalFree = win32::LocalFree,
    .CreateEventA = win32::CreateEventA,
    .SetEvent = win32::SetEvent,
    .WaitForSingleObject = win32::WaitForSingleObject,
    .GetTickCount = win32::GetTickCount,
    .GetCurrentThreadId = win32::GetCurrentThreadId,
    .EnumThreadWindows = win32::EnumThreadWindows,

    .calloc = win32::calloc,
    .malloc = win32::malloc,
    .realloc = win32::realloc,
    .free = win32::free,
};

} // namespace

constinit call_table calls = windows_calls;

const call_table &default_calls() { return windows_calls; }

} // namespace tolvar::os
