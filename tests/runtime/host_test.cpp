// Dotted addresses, the built-in protocols, this machine's portmapper
// address and the socket binder.
#include "runtime_fixture.hpp"

#include <cstring>

#include "runtime/host.hpp"

namespace runtime_test {
namespace {

using HostTest = RuntimeTest;

// Tests the name and address helpers against replaced platform lookups, and the socket binder
// mostly against real sockets. lookup_probe makes lookups fail and counts them, which shows
// whether a helper asked the platform at all. fake_names answers from fixed entries that a test
// switches on or off, to force the fallbacks of get_myaddress one by one. Both work through
// os::calls and static state, so install has to run before the calls under test.
struct lookup_probe {
  static inline int host_lookups, protocol_lookups;
  static void install() {
    host_lookups = protocol_lookups = 0;
    os::calls.gethostbyname = [](const char *) -> hostent * {
      ++host_lookups;
      return nullptr;
    };
    os::calls.getprotobyname = [](const char *) -> protoent * {
      ++protocol_lookups;
      return nullptr;
    };
  }
};

// A text of digits and dots with three or four dots gives that count, and the other rows give 0.
// Empty parts are accepted, so "..." counts 3, while a letter, a sign or a trailing space gives 0.
TEST_F(HostTest, CountsAddressDots) {
  struct row {
    const char *text;
    int dots;
  } rows[] = {{"10.0.0.1", 3},  {"10.0.0.1.2049", 4}, {"...", 3},         {"....", 4},
              {"1..2.3", 3},    {"1.2.3", 0},         {"1.2.3.4.5.6", 0}, {"", 0},
              {"localhost", 0}, {"10.0.0.a", 0},      {"10.0.0.1 ", 0},   {"-1.2.3.4", 0}};
  for (const row &r : rows) EXPECT_EQ(count_address_dots(r.text), r.dots) << r.text;
}

// Texts with three or four dots are turned into an address without a lookup, and a fifth part does
// not affect the address. A part outside 0 to 255 among the first four makes the call fail, and
// other texts go on to the name service.
TEST_F(HostTest, DottedNamesNeedNoNameService) {
  lookup_probe::install();
  struct row {
    const char *text;
    unsigned char address[4];
  } rows[] = {
      {"192.168.1.20", {192, 168, 1, 20}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"255.0.00.0255", {255, 0, 0, 255}},
      {"1.2.3.4.99999999999999999999", {1, 2, 3, 4}}, // the port is the client's to judge
      {"1..2.3", {1, 0, 0, 0}},                       // what cannot be read is 0
      {"...", {0, 0, 0, 0}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    HOSTENT *entry = qk_gethostbyname(r.text);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->h_name, nullptr);
    EXPECT_EQ(entry->h_aliases, nullptr);
    EXPECT_EQ(entry->h_addrtype, 2);
    EXPECT_EQ(entry->h_length, 4);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    EXPECT_EQ(std::memcmp(entry->h_addr_list[0], r.address, 4), 0);
    // The list holds one address and its terminating null.
    EXPECT_EQ(entry->h_addr_list[1], nullptr);
  }
  EXPECT_EQ(lookup_probe::host_lookups, 0);

  // A number above 255 is no address: taken modulo 256 it would name a
  // machine the caller never named. The previous answer stays as it was.
  HOSTENT *previous = qk_gethostbyname("10.1.2.3");
  for (const char *text : {"300.1.1.1", "256.0.0.1.4000", "1.2.3.256", "1..2.256", "99999999999999999999.1.1.1"}) {
    SCOPED_TRACE(text);
    // Clearing the error first shows that 11001 was set by this call.
    os::WSASetLastError(0);
    EXPECT_EQ(qk_gethostbyname(text), nullptr);
    EXPECT_EQ(os::WSAGetLastError(), 11001);
  }
  const unsigned char ten[4] = {10, 1, 2, 3};
  // previous still points at the earlier answer, so the comparison shows that the refused calls
  // wrote nothing into it.
  EXPECT_EQ(std::memcmp(previous->h_addr_list[0], ten, 4), 0);
  EXPECT_EQ(lookup_probe::host_lookups, 0);

  // Too few parts, too many parts or letters make these ordinary names, so each costs one lookup
  // and fails with it.
  for (const char *text : {"1.2.3", "1.2.3.4.5.6", "no.such.host.invalid"}) EXPECT_EQ(qk_gethostbyname(text), nullptr);
  EXPECT_EQ(lookup_probe::host_lookups, 3);
}

// Uses the platform's own name service, so the runtime has to be started first. The first byte
// alone is compared because all of 127.x.x.x is loopback.
TEST_F(HostTest, ThisMachineResolvesItself) {
  ASSERT_EQ(start(), 1);
  char name[256] = {};
  ASSERT_EQ(qk_gethostname(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  HOSTENT *entry = qk_gethostbyname("localhost");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  EXPECT_EQ(static_cast<unsigned char>(entry->h_addr_list[0][0]), 127);
}

// The built-in match ignores case but needs the whole name: "ud", "udpx" and "tcp " with its space
// are unknown.
TEST_F(HostTest, BuiltInProtocolsWhenThePlatformKnowsNone) {
  lookup_probe::install();
  struct row {
    const char *name;
    int protocol; // 0: unknown
  } rows[] = {{"udp", 17}, {"UDP", 17}, {"uDp", 17}, {"tcp", 6}, {"Tcp", 6}, {"TCP", 6},
              {"icmp", 0}, {"udpx", 0}, {"ud", 0},   {"", 0},    {"tcp ", 0}};
  for (const row &r : rows) {
    PROTOENT *entry = qk_getprotobyname(r.name);
    if (r.protocol == 0) {
      EXPECT_EQ(entry, nullptr) << r.name;
    } else {
      ASSERT_NE(entry, nullptr) << r.name;
      EXPECT_EQ(entry->p_proto, r.protocol) << r.name;
    }
  }
  // There are 11 rows and 11 lookups, so the platform was asked even for the names that the
  // built-in table then answered.
  EXPECT_EQ(lookup_probe::protocol_lookups, 11);

  // What the platform knows comes first.
  static protoent platform_entry{};
  os::calls.getprotobyname = [](const char *) -> protoent * { return &platform_entry; };
  EXPECT_EQ(qk_getprotobyname("udp"), &platform_entry);
}

// A name service that knows what each test tells it.
struct fake_names {
  static inline bool name_ok;
  static inline hostent host_entry, localhost_entry;
  static inline bool host_known, localhost_known;
  // Sixteen bytes back the row that claims a length of 16. The trailing 1s would show up if more
  // than the first four were copied.
  static inline char host_address[16] = {10, 9, 8, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  static inline char localhost_address[4] = {127, 0, 1, 1};
  static inline char *host_list[2] = {host_address, nullptr};
  static inline char *localhost_list[2] = {localhost_address, nullptr};
  static inline char *empty_list[1] = {nullptr};

  // The defaults describe an ordinary entry with one 4-byte address. host_empty keeps the entry
  // known but gives it a list that ends at once, a different case from an unknown host.
  static void install(bool name, bool host, bool localhost, short host_length = 4, bool host_empty = false) {
    name_ok = name;
    host_known = host;
    localhost_known = localhost;
    host_entry = hostent{};
    host_entry.h_addrtype = AF_INET;
    host_entry.h_length = host_length;
    host_entry.h_addr_list = host_empty ? empty_list : host_list;
    localhost_entry = hostent{};
    localhost_entry.h_addrtype = AF_INET;
    localhost_entry.h_length = 4;
    localhost_entry.h_addr_list = localhost_list;
    os::calls.gethostname = [](char *buffer, int length) -> int {
      if (!name_ok) return SOCKET_ERROR;
      std::snprintf(buffer, static_cast<size_t>(length), "%s", "myhost");
      return 0;
    };
    os::calls.gethostbyname = [](const char *name) -> hostent * {
      if (std::strcmp(name, "myhost") == 0) return host_known ? &host_entry : nullptr;
      if (std::strcmp(name, "localhost") == 0) return localhost_known ? &localhost_entry : nullptr;
      // A name other than these two finds nothing, so asking for a wrong one would show up as a
      // fallback address.
      return nullptr;
    };
  }
};

// The rows walk down the order of sources: the machine's own name, then localhost, then 127.0.0.1.
// A name that cannot be read, an unknown host and an empty address list each lead to the next
// source.
TEST_F(HostTest, MyAddressFallsBackToLocalhostThenLoopback) {
  // A null destination is refused with 0, where a filled address gives 1.
  EXPECT_EQ(get_myaddress(nullptr), 0);
  struct row {
    bool name_ok, host_known, localhost_known;
    short host_length;
    bool host_empty;
    unsigned char address[4];
  } rows[] = {
      {true, true, true, 4, false, {10, 9, 8, 7}},
      {true, true, true, 16, false, {10, 9, 8, 7}}, // only what the record holds
      {true, true, true, 4, true, {127, 0, 1, 1}},  // an entry without addresses
      {true, false, true, 4, false, {127, 0, 1, 1}},
      {false, true, true, 4, false, {127, 0, 1, 1}},
      {false, false, false, 4, false, {127, 0, 0, 1}},
  };
  for (const row &r : rows) {
    fake_names::install(r.name_ok, r.host_known, r.localhost_known, r.host_length, r.host_empty);
    sockaddr_in address;
    // Filling with 0xAA exposes fields that the function leaves unset; sin_zero in particular must
    // come back as zeros.
    std::memset(&address, 0xAA, sizeof address);
    ASSERT_EQ(get_myaddress(&address), 1);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_port, os::htons(111));
    EXPECT_EQ(std::memcmp(&address.sin_addr, r.address, 4), 0) << int{r.address[0]} << "." << int{r.address[3]};
    const unsigned char zero[8] = {};
    EXPECT_EQ(std::memcmp(address.sin_zero, zero, 8), 0);
  }
}

TEST_F(HostTest, BindSocket) {
  ASSERT_EQ(start(), 1);
  SOCKET s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  // A null address asks for any local address and a port chosen by the system, hence address 0 and
  // a nonzero port below.
  ASSERT_EQ(bind_socket(s, nullptr), 0);
  sockaddr_in bound{};
  int length = sizeof bound;
  ASSERT_EQ(os::getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length), 0);
  EXPECT_EQ(bound.sin_family, AF_INET);
  EXPECT_NE(bound.sin_port, 0);
  EXPECT_EQ(bound.sin_addr.s_addr, 0u);
  os::closesocket(s);

  // A new socket is needed because one that is already bound cannot be bound again.
  s = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = os::htonl(0x7F000001);
  EXPECT_EQ(bind_socket(s, &loopback), 0);
  os::closesocket(s);

  static int binds;
  binds = 0;
  os::calls.bind = [](SOCKET, const sockaddr *, int) {
    ++binds;
    return 0;
  };
  sockaddr_in other{};
  other.sin_family = 23;
  os::WSASetLastError(0);
  // The socket was closed above, but the handle does not matter here: the family is refused before
  // the platform's bind is reached, as the count of 0 shows.
  EXPECT_EQ(bind_socket(s, &other), SOCKET_ERROR);
  EXPECT_EQ(os::WSAGetLastError(), 10046);
  EXPECT_EQ(binds, 0);
}

} // namespace
} // namespace runtime_test
