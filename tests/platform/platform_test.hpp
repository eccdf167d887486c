// Shared pieces of the platform tests: a started socket service and
// loopback sockets, all through os::.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os.hpp"

namespace tolvar::test {

// Starts the socket service for one test and stops it afterwards.
class started : public ::testing::Test {
protected:
  void SetUp() override {
    os::WSADATA data;
    ASSERT_EQ(os::WSAStartup(0x0101, &data), 0);
  }
  void TearDown() override { os::WSACleanup(); }
};

inline sockaddr_in loopback(uint16_t port = 0) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = os::htons(port);
  a.sin_addr.s_addr = os::htonl(0x7F000001);
  return a;
}

inline sockaddr *as_address(sockaddr_in &a) { return reinterpret_cast<sockaddr *>(&a); }

// The address a socket is bound to.
inline sockaddr_in name_of(SOCKET s) {
  sockaddr_in a{};
  int length = sizeof a;
  os::getsockname(s, as_address(a), &length);
  return a;
}

inline SOCKET udp_socket() {
  SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = loopback();
  os::bind(s, as_address(a), sizeof a);
  return s;
}

inline SOCKET tcp_listener() {
  SOCKET s = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = loopback();
  os::bind(s, as_address(a), sizeof a);
  os::listen(s, 16);
  return s;
}

// A connected pair: the client end and the accepted end.
struct tcp_pair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  tcp_pair() {
    SOCKET listener = tcp_listener();
    sockaddr_in a = name_of(listener);
    client = os::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    os::connect(client, as_address(a), sizeof a);
    server = os::accept(listener, nullptr, nullptr);
    os::closesocket(listener);
  }
  ~tcp_pair() {
    if (client != INVALID_SOCKET) os::closesocket(client);
    if (server != INVALID_SOCKET) os::closesocket(server);
  }
};

inline int send_to(SOCKET from, SOCKET to, const char *text) {
  sockaddr_in a = name_of(to);
  return os::sendto(from, text, static_cast<int>(std::strlen(text)), 0, as_address(a), sizeof a);
}

inline timeval seconds(long s, long us = 0) {
  timeval t;
  t.tv_sec = s;
  t.tv_usec = us;
  return t;
}

} // namespace tolvar::test

namespace tolvar::test {

// Hooks are written as BOOL f(void); the platform's hook type differs only in
// spelling.
template <typename F> os::blocking_hook as_hook(F f) {
  return reinterpret_cast<os::blocking_hook>(reinterpret_cast<void (*)(void)>(f));
}

// True on the POSIX backend, whose message boxes and dialogs print instead
// of waiting for a user.
inline bool posix_backend() {
  uint32_t uid, gid, groups[1];
  int count;
  return os::unix_identity(&uid, &gid, groups, &count, 0);
}

// A window class and a window of the calling thread with the procedure.
struct test_window {
  HWND window = nullptr;
  std::string name;
  explicit test_window(WNDPROC procedure) {
    static int serial = 0;
    name = "tolvar-test-" + std::to_string(++serial);
    WNDCLASSA wc{};
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = name.c_str();
    os::RegisterClassA(&wc);
    window =
        os::CreateWindowExA(0, name.c_str(), "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  ~test_window() {
    os::DestroyWindow(window);
    os::UnregisterClassA(name.c_str(), nullptr);
  }
};

} // namespace tolvar::test
