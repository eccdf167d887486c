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

namespace {

// A socket list of any length in the layout select reads: the count, then
// the sockets.
std::vector<SOCKET> socket_list(const std::vector<SOCKET> &sockets) {
  std::vector<SOCKET> list(sockets.size() + 1);
  list[0] = SOCKET(sockets.size());
  std::memcpy(list.data() + 1, sockets.data(), sockets.size() * sizeof(SOCKET));
  return list;
}

void take_ready(const std::vector<SOCKET> &list, std::vector<SOCKET> &ready) {
  for (SOCKET i = 0; i < list[0]; ++i) ready.push_back(list[1 + i]);
}

} // namespace

int wait_ready(const std::vector<SOCKET> &reads, const std::vector<SOCKET> &writes, int timeout_ms,
               std::vector<SOCKET> &ready_reads, std::vector<SOCKET> &ready_writes) {
  // a connection that failed is reported among the exceptions, not the
  // writable: it is given as writable, and its send fails
  std::vector<SOCKET> read_list = socket_list(reads), write_list = socket_list(writes), failed = socket_list(writes);
  timeval wait = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ready_reads.clear();
  ready_writes.clear();
  bool any_writes = !writes.empty();
  int n = ::select(0, reinterpret_cast<fd_set *>(read_list.data()),
                   any_writes ? reinterpret_cast<fd_set *>(write_list.data()) : nullptr,
                   any_writes ? reinterpret_cast<fd_set *>(failed.data()) : nullptr, &wait);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
  take_ready(read_list, ready_reads);
  if (any_writes) {
    take_ready(write_list, ready_writes);
    take_ready(failed, ready_writes);
  }
  return int(ready_reads.size() + ready_writes.size());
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

SOCKET open_connecting(const sockaddr_in &to) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

int send_some(SOCKET socket, const char *bytes, int length) {
  int n = ::send(socket, bytes, length, 0);
  if (n != SOCKET_ERROR) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int receive_some(SOCKET socket, char *buffer, int size) {
  int n = ::recv(socket, buffer, size, 0);
  if (n > 0) return n;
  if (n == 0) return -1;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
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
  // a temporary left by a crash, or a link planted there, goes first: the
  // new one is created, never opened through what stands there
  DeleteFileA(temporary.c_str());
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = temporary + ": " + last_error();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, contents.data(), DWORD(contents.size()), &written, nullptr) && written == contents.size() &&
            FlushFileBuffers(file);
  if (!ok) *error = temporary + ": " + last_error();
  CloseHandle(file);
  if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = path + ": " + last_error();
    ok = false;
  }
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
}

// Who may write the file is the directory's access list's concern on
// Windows (the service's data folder); only its kind is checked here.
private_file read_private_file(const std::string &path, std::string *contents, std::string *error) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return private_file::missing;
    *error = path + ": " + system_text(code);
    return private_file::refused;
  }
  private_file result = private_file::found;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *error = path + ": not a regular file";
    result = private_file::refused;
  } else {
    contents->clear();
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) contents->append(block, got);
  }
  CloseHandle(file);
  return result;
}

std::string last_error() { return system_text(GetLastError()); }

} // namespace portmap::sys
