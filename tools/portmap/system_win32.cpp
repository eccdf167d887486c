// The portmapper's system services over Winsock and the Windows kernel.
#include "system.hpp"

#include <cstring>

namespace portmap::sys {

namespace {

// Windows runs this on a thread of its own, beside the main loop. TRUE ends the handling, so that
// the default handler does not end the process at once; FALSE passes other events, such as a
// logoff, to the next handler.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    request_stop();
    return TRUE;
  }
  return FALSE;
}

std::string system_text(DWORD code) {
  // The system's texts end in a full stop and a line break, which are cut so that the text fits
  // inside a longer message: "Access is denied.\r\n" becomes "Access is denied". A code without a
  // text gives its number, as in "error 12345".
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
  return length ? std::string(text, length) : "error " + std::to_string(code);
}

} // namespace

SOCKET open_bound(bool stream, uint16_t port, bool loopback_only, std::string *error) {
  SOCKET s = ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    *error = system_text(DWORD(WSAGetLastError()));
    return INVALID_SOCKET;
  }
  // No SO_REUSEADDR: on Windows it would let a second portmapper take the
  // port from a running one.
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    // Read before closesocket, which may set another error.
    int code = WSAGetLastError();
    *error = code == WSAEADDRINUSE ? "in use" : system_text(DWORD(code));
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  // Winsock has no flag for a single non-blocking call, so the datagram socket is switched once
  // here. receive_datagram and send_datagram rely on it to return at once.
  if (!stream) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
  }
  return s;
}

void close_socket(SOCKET socket) { ::closesocket(socket); }

// A socket list of any length in the layout select reads: the count, then
// the sockets.
int wait_readable(const std::vector<SOCKET> &sockets, int timeout_ms, std::vector<SOCKET> &ready) {
  std::vector<SOCKET> list(sockets.size() + 1);
  // The vector stands in for fd_set, whose own array has a fixed size. Its count is narrower than
  // a SOCKET on 64-bit Windows, but there the low half of this element lies where the count is and
  // the rest falls on padding.
  list[0] = SOCKET(sockets.size());
  std::memcpy(list.data() + 1, sockets.data(), sockets.size() * sizeof(SOCKET));
  // Whole seconds and the rest in microseconds: 1500 ms gives 1 and 500000.
  timeval wait = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ready.clear();
  int n = ::select(0, reinterpret_cast<fd_set *>(list.data()), nullptr, nullptr, &wait);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
  // select rewrites the list in place to the readable sockets. From 3, a, b, c with b alone
  // readable it leaves the count 1 followed by b.
  for (SOCKET i = 0; i < list[0]; ++i) ready.push_back(list[1 + i]);
  return int(ready.size());
}

int receive_datagram(SOCKET socket, char *buffer, int size, sockaddr_in *from) {
  for (;;) {
    // Set anew in each round, because recvfrom overwrites it with the length of the address.
    int length = sizeof *from;
    int n = ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr *>(from), &length);
    // a datagram sent earlier to a closed port comes back as a reset here:
    // it says nothing of the datagrams behind it
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET) continue;
    // An empty queue answers -1 as an error does. So does a datagram longer than size, which
    // Winsock reports as an error where POSIX cuts it short.
    return n == SOCKET_ERROR ? -1 : n;
  }
}

bool send_datagram(SOCKET socket, const char *buffer, int length, const sockaddr_in &to) {
  return ::sendto(socket, buffer, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == length;
}

bool local_address(SOCKET socket, sockaddr_in *local) {
  int length = sizeof *local;
  return ::getsockname(socket, reinterpret_cast<sockaddr *>(local), &length) == 0 && local->sin_family == AF_INET;
}

bool local_address_toward(const sockaddr_in &peer, sockaddr_in *local) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return false;
  // As no packet goes out when a UDP socket is connected, this asks just for the routing decision,
  // and getsockname reads the address it chose.
  bool ok = ::connect(s, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0 && local_address(s, local);
  ::closesocket(s);
  return ok;
}

void watch_stop_requests() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool detach(std::string *) { return true; }

bool replace_file(const std::string &path, const std::string &contents, std::string *error) {
  std::string temporary = path + ".tmp";
  HANDLE file =
      CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = temporary + ": " + last_error();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, contents.data(), DWORD(contents.size()), &written, nullptr) && written == contents.size() &&
            FlushFileBuffers(file);
  // The error text is fetched before CloseHandle can change the last error.
  if (!ok) *error = temporary + ": " + last_error();
  // Closed before the move, which would fail on a file still open without sharing.
  CloseHandle(file);
  // Without the first flag the move fails when path exists; with the second it returns after the
  // move has reached the disk.
  if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = path + ": " + last_error();
    ok = false;
  }
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
}

std::string last_error() { return system_text(GetLastError()); }

} // namespace portmap::sys
