// bindresvport: the search over ports 512 to 1023, what ends it, and a real
// bind where the platform allows it.
#include "runtime_fixture.hpp"

#include <cstring>
#include <set>
#include <vector>

namespace runtime_test {
namespace {

using ReservedPortTest = RuntimeTest;

// A bind that finds the first in_use ports taken, then answers refusal (0:
// binds).
struct scripted_bind {
  // The ports in host byte order, in the order they were asked for.
  static inline std::vector<uint16_t> tried;
  static inline size_t in_use;
  static inline int refusal;
  static void install(size_t taken, int error) {
    tried.clear();
    in_use = taken;
    refusal = error;
    os::calls.bind = [](SOCKET, const sockaddr *address, int length) -> int {
      // The size of a sockaddr_in.
      EXPECT_EQ(length, 16);
      // Swapping two bytes is its own inverse, so htons also turns network order back into host
      // order.
      tried.push_back(os::htons(reinterpret_cast<const sockaddr_in *>(address)->sin_port));
      // The port was recorded just above, so this attempt is already counted: with in_use at 3,
      // attempts one to three find the port taken and the fourth gets the refusal.
      int error = tried.size() <= in_use ? os::WSAEADDRINUSE : refusal;
      if (error == 0) return 0;
      os::WSASetLastError(error);
      return SOCKET_ERROR;
    };
  }
};

sockaddr_in any_address(uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = os::htons(port);
  return address;
}

TEST_F(ReservedPortTest, TakenPortsAreSkippedUntilOneIsFree) {
  ASSERT_EQ(start(), 1);
  scripted_bind::install(3, 0);
  sockaddr_in address = any_address(0);
  // Socket 7 need not exist, because the replaced bind ignores it.
  EXPECT_EQ(bindresvport(7, &address), 0);
  ASSERT_EQ(scripted_bind::tried.size(), 4u);
  // As many distinct ports as attempts means none was tried twice. Where the search begins is left
  // open.
  EXPECT_EQ(std::set<uint16_t>(scripted_bind::tried.begin(), scripted_bind::tried.end()).size(), 4u);
  for (uint16_t port : scripted_bind::tried) {
    EXPECT_GE(port, 512);
    EXPECT_LE(port, 1023);
  }
  // On success the caller's address holds the port that was bound.
  EXPECT_EQ(os::htons(address.sin_port), scripted_bind::tried.back());
}

// Only a port in use keeps the search going; any other error tried here ends it after one attempt.
// The range 512 to 1023 holds 512 ports, so 10000 taken ones exhaust it.
TEST_F(ReservedPortTest, FailuresLeaveTheAddressAsItWas) {
  ASSERT_EQ(start(), 1);
  struct row {
    const char *what;
    size_t taken;
    int refusal;
    size_t attempts;
    int error;
  } rows[] = {
      {"no privilege: one attempt", 0, os::WSAEACCES, 1, os::WSAEACCES},
      {"another failure: one attempt", 0, os::WSAEINVAL, 1, os::WSAEINVAL},
      {"every port taken: each tried once", 10000, 0, 512, os::WSAEADDRINUSE},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    scripted_bind::install(r.taken, r.refusal);
    // 4242 lies outside the searched range, so a port left behind by the search would be noticed.
    sockaddr_in address = any_address(4242);
    EXPECT_EQ(bindresvport(7, &address), SOCKET_ERROR);
    EXPECT_EQ(os::WSAGetLastError(), r.error);
    EXPECT_EQ(scripted_bind::tried.size(), r.attempts);
    EXPECT_EQ(std::set<uint16_t>(scripted_bind::tried.begin(), scripted_bind::tried.end()).size(), r.attempts);
    EXPECT_EQ(os::htons(address.sin_port), 4242);
  }
  // This bind would succeed at once, so the failure below can only come from the check of the
  // address family, made before any port is tried.
  scripted_bind::install(0, 0);
  sockaddr_in other = any_address(0);
  other.sin_family = AF_INET + 1;
  EXPECT_EQ(bindresvport(7, &other), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), os::WSAEPFNOSUPPORT);
  EXPECT_TRUE(scripted_bind::tried.empty());
}

// Windows lets any process have these ports; POSIX systems only privileged
// ones, and refuse the others at once.
TEST_F(ReservedPortTest, BindsARealSocketWhereAllowed) {
  ASSERT_EQ(start(), 1);
  SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  // With no address passed there is nowhere to hand the port back, so it is read from the socket
  // itself.
  if (bindresvport(int(s), nullptr) == 0) {
    sockaddr_in bound;
    int length = sizeof bound;
    ASSERT_EQ(os::getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    EXPECT_GE(os::htons(bound.sin_port), 512);
    EXPECT_LE(os::htons(bound.sin_port), 1023);
  } else {
    EXPECT_EQ(os::WSAGetLastError(), os::WSAEACCES);
  }
  os::closesocket(s);
}

} // namespace
} // namespace runtime_test
