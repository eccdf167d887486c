// select over counted socket lists.
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/platform_test.hpp"

namespace tolvar::test {
namespace {

// A counted list with room for `capacity` sockets.
struct list_storage {
  // Holds the list in the layout that list() casts to: word 0 is the count and the sockets follow
  // as 32-bit words. The vector is never resized after construction, so the pointer from list()
  // stays valid as long as the object lives.
  std::vector<uint32_t> words;
  explicit list_storage(const std::vector<SOCKET> &sockets) : words(1 + sockets.size()) {
    words[0] = static_cast<uint32_t>(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) words[1 + i] = static_cast<uint32_t>(sockets[i]);
  }
  os::socket_list *list() { return reinterpret_cast<os::socket_list *>(words.data()); }
  // Reads the count afresh, so after a select it yields the sockets that were left in. With three
  // sockets given and one left, words[0] is 1 and the range is words[1] alone.
  std::vector<SOCKET> members() const { return {words.begin() + 1, words.begin() + 1 + words[0]}; }
};

using Select = started;

TEST_F(Select, ManyMoreSocketsThanOneThousand) {
  constexpr size_t count = 1100;
  std::vector<SOCKET> sockets;
  for (size_t i = 0; i < count; ++i) {
    SOCKET s = udp_socket();
    if (s == INVALID_SOCKET) {
      for (SOCKET t : sockets) os::closesocket(t);
      GTEST_SKIP() << "only " << i << " sockets could be opened";
    }
    sockets.push_back(s);
  }
  // Each of these three sockets sends a datagram to its own bound address, so exactly three of the
  // 1100 become readable.
  for (size_t i : {size_t{0}, size_t{1050}, count - 1}) ASSERT_EQ(send_to(sockets[i], sockets[i], "x"), 1);

  list_storage read(sockets);
  list_storage write(sockets);
  timeval t = seconds(2);
  // A socket is counted once for each list it stays in: 3 readable plus 1100 writable gives 1103.
  EXPECT_EQ(os::select(0, read.list(), write.list(), nullptr, &t), static_cast<int>(3 + count));
  EXPECT_EQ(read.members(), (std::vector<SOCKET>{sockets[0], sockets[1050], sockets[count - 1]}));
  EXPECT_EQ(write.members().size(), count);
  EXPECT_TRUE(os::WSAFDIsSet(sockets[1050], read.list()));
  EXPECT_FALSE(os::WSAFDIsSet(sockets[1], read.list()));
  for (SOCKET s : sockets) os::closesocket(s);
}

TEST_F(Select, TimeOutEmptiesTheLists) {
  SOCKET s = udp_socket();
  list_storage read({s});
  timeval t = seconds(0, 50'000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(os::select(1, read.list(), nullptr, nullptr, &t), 0);
  // The bound is 5 ms under the 50 ms asked for, which tolerates a wait that ends slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(read.words[0], 0u);

  list_storage again({s});
  timeval zero = seconds(0);
  EXPECT_EQ(os::select(0, again.list(), nullptr, nullptr, &zero), 0) << "a zero time-out only looks";
  os::closesocket(s);
}

TEST_F(Select, UnboundedWaitEndsWhenReady) {
  SOCKET s = udp_socket();
  SOCKET peer = udp_socket();
  std::thread sender([&] {
    // The delay makes it likely that select is already waiting when the datagram arrives. The
    // thread uses both sockets by reference, so it is joined before they are closed.
    os::Sleep(30);
    send_to(peer, s, "x");
  });
  list_storage read({s});
  EXPECT_EQ(os::select(0, read.list(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(read.members(), std::vector<SOCKET>{s});
  sender.join();
  os::closesocket(s);
  os::closesocket(peer);
}

TEST_F(Select, HandleThatIsNotOpenFails) {
  list_storage read({0x7FFFFF00});
  timeval t = seconds(0);
  EXPECT_EQ(os::select(0, read.list(), nullptr, nullptr, &t), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), os::WSAENOTSOCK);
}

} // namespace
} // namespace tolvar::test
