// callrpc and its handle cache, against an in-process portmapper and
// service on the loopback address; every host name resolves to it.
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/callrpc.hpp"
#include "client_test.hpp"
#include "fake_peer.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;
namespace os = tolvar::os;

namespace {

constexpr uint32_t program = 0x20000077u;
constexpr uint32_t add_procedure = 2;
constexpr uint32_t missing_procedure = 9;

// The resolver: every name is 127.0.0.1, except "nowhere", and each name
// asked for is noted.
std::vector<std::string> names_asked;
char loopback_bytes[4] = {127, 0, 0, 1};
char *loopback_list[] = {loopback_bytes, nullptr};
HOSTENT loopback_entry = [] {
  HOSTENT h{};
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  h.h_addr_list = loopback_list;
  return h;
}();
HOSTENT *resolve(const char *name) {
  names_asked.emplace_back(name);
  return std::strcmp(name, "nowhere") == 0 ? nullptr : &loopback_entry;
}

// Connections to port 111 reach the fake portmapper.
uint16_t portmapper_port;
int redirecting_connect(SOCKET s, const sockaddr *address, int length) {
  sockaddr_in a;
  std::memcpy(&a, address, sizeof a);
  if (a.sin_port == os::htons(111)) a.sin_port = os::htons(portmapper_port);
  return os::default_calls().connect(s, reinterpret_cast<sockaddr *>(&a), length);
}

// The datagram sockets made through the library's table, in order, and
// whether each has been closed (numbers come back once closed).
struct udp_socket {
  SOCKET s;
  bool closed;
};
std::vector<udp_socket> udp_made;
SOCKET counting_socket(int family, int type, int protocol) {
  SOCKET s = os::default_calls().socket(family, type, protocol);
  if (type == SOCK_DGRAM && s != INVALID_SOCKET) udp_made.push_back({s, false});
  return s;
}
int counting_close(SOCKET s) {
  for (udp_socket &u : udp_made)
    if (u.s == s) u.closed = true;
  return os::default_calls().closesocket(s);
}

// The service adds its two arguments and refuses other procedures.
std::vector<bytes> serve(const bytes &call, const sockaddr_in &) {
  if (fake::word_at(call, 20) != add_procedure)
    return {fake::reply_to(call, words{}.u32(1).u32(0).u32(0).u32(0).u32(3).data)};
  return {fake::sum_reply(call)};
}

class Callrpc : public library {
protected:
  // Made once the socket service runs.
  std::optional<fake::udp_server> service;
  std::optional<fake::tcp_server> portmapper;
  std::atomic<uint32_t> registered_port{0};
  std::atomic<int> lookups{0};
  // The host names, the portmapper's address and the sockets the calls make.
  std::optional<swapped<decltype(os::call_table::gethostbyname)>> resolver_;
  std::optional<swapped<decltype(os::call_table::connect)>> connect_;
  std::optional<swapped<decltype(os::call_table::socket)>> socket_;
  std::optional<swapped<decltype(os::call_table::closesocket)>> close_;

  void SetUp() override {
    library::SetUp();
    tolvar::client::release_callrpc_cache();
    service.emplace(serve);
    registered_port = service->port();
    portmapper.emplace([this](const bytes &call) {
      ++lookups;
      return fake::tcp_server::answer{{fake::word_reply(call, registered_port)}};
    });
    portmapper_port = portmapper->port();
    names_asked.clear();
    udp_made.clear();
    resolver_.emplace(os::calls.gethostbyname, resolve);
    connect_.emplace(os::calls.connect, redirecting_connect);
    socket_.emplace(os::calls.socket, counting_socket);
    close_.emplace(os::calls.closesocket, counting_close);
  }
  void TearDown() override {
    tolvar::client::release_callrpc_cache();
    portmapper.reset();
    service.reset();
    close_.reset();
    socket_.reset();
    connect_.reset();
    resolver_.reset();
    library::TearDown();
  }

  static rpc_status add(const char *host, uint32_t version, int32_t *sum, uint32_t procedure = add_procedure) {
    pair args{40, 2};
    return callrpc(host, program, version, procedure, filter(xdr_pair), &args, filter(xdr_int), sum);
  }
};

TEST_F(Callrpc, KeepsOneHandleWhileHostProgramAndVersionStay) {
  const struct {
    const char *host;
    uint32_t version;
    bool new_handle;
  } steps[] = {
      {"peer", 1, true}, {"peer", 1, false}, {"peer", 1, false}, {"peer", 2, true},
      {"PEER", 2, true}, {"PEER", 2, false}, {"peer", 2, true},
  };
  int handles = 0;
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::Message() << step.host << " version " << step.version);
    int32_t sum = 0;
    ASSERT_EQ(add(step.host, step.version, &sum), RPC_STAT_SUCCESS);
    EXPECT_EQ(sum, 42);
    if (step.new_handle) ++handles;
    ASSERT_EQ(udp_made.size(), static_cast<size_t>(handles));
    // only the current handle's socket is open
    for (size_t i = 0; i < udp_made.size(); ++i) EXPECT_EQ(udp_made[i].closed, i + 1 < udp_made.size()) << i;
    EXPECT_EQ(lookups, handles);
    EXPECT_EQ(names_asked.size(), static_cast<size_t>(handles));
  }
  EXPECT_EQ(service->received().size(), std::size(steps));
}

TEST_F(Callrpc, FailedCallMakesTheNextOneStartAfresh) {
  int32_t sum = 0;
  ASSERT_EQ(add("peer", 1, &sum), RPC_STAT_SUCCESS);
  EXPECT_EQ(add("peer", 1, &sum, missing_procedure), RPC_STAT_PROC_UNAVAIL);
  EXPECT_EQ(udp_made.size(), 1u);
  EXPECT_FALSE(udp_made[0].closed); // kept, but no longer trusted
  ASSERT_EQ(add("peer", 1, &sum), RPC_STAT_SUCCESS);
  EXPECT_EQ(lookups, 2);
  ASSERT_EQ(udp_made.size(), 2u);
  EXPECT_TRUE(udp_made[0].closed);
  EXPECT_FALSE(udp_made[1].closed);
}

TEST_F(Callrpc, HostsThatCannotBeUsed) {
  int32_t sum = 0;
  ASSERT_EQ(add("peer", 1, &sum), RPC_STAT_SUCCESS);
  rpc_createerr *createerr = get_rpc_createerr();
  createerr->status = RPC_STAT_CANT_SEND; // must stay as it is

  const std::string longest(255, 'h'), too_long(256, 'h'), far_too_long(5000, 'h');
  const struct {
    const char *name;
    const char *host;
    rpc_status status;
    bool asked;
  } rows[] = {
      {"no such host", "nowhere", RPC_STAT_UNKNOWN_HOST, true},
      {"null", nullptr, RPC_STAT_UNKNOWN_HOST, false},
      {"256 characters", too_long.c_str(), RPC_STAT_UNKNOWN_HOST, false},
      {"5000 characters", far_too_long.c_str(), RPC_STAT_UNKNOWN_HOST, false},
      {"255 characters", longest.c_str(), RPC_STAT_SUCCESS, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    names_asked.clear();
    EXPECT_EQ(add(row.host, 1, &sum), row.status);
    EXPECT_EQ(names_asked.size(), row.asked ? 1u : 0u);
    EXPECT_EQ(createerr->status, RPC_STAT_CANT_SEND);
  }
  // the longest name that fits is remembered whole and reused
  names_asked.clear();
  EXPECT_EQ(add(longest.c_str(), 1, &sum), RPC_STAT_SUCCESS);
  EXPECT_TRUE(names_asked.empty());
  // a refused host text leaves the cached handle alone
  EXPECT_EQ(add(too_long.c_str(), 1, &sum), RPC_STAT_UNKNOWN_HOST);
  EXPECT_EQ(add(longest.c_str(), 1, &sum), RPC_STAT_SUCCESS);
  EXPECT_TRUE(names_asked.empty());
}

TEST_F(Callrpc, FailedCreationReturnsItsStatusAndCachesNothing) {
  registered_port = 0;
  int32_t sum = 0;
  EXPECT_EQ(add("peer", 1, &sum), RPC_STAT_PROG_NOT_REGISTERED);
  EXPECT_EQ(add("peer", 1, &sum), RPC_STAT_PROG_NOT_REGISTERED);
  EXPECT_EQ(lookups, 2);
  EXPECT_TRUE(udp_made.empty()); // the lookup comes before the socket
  registered_port = service->port();
  EXPECT_EQ(add("peer", 1, &sum), RPC_STAT_SUCCESS);
}

// Allocations in callrpc itself: the cache record, then its host buffer.
TEST_F(Callrpc, OutOfMemoryForTheCache) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "cache record" : "host buffer");
    tolvar::client::release_callrpc_cache();
    int32_t sum = 0;
    {
      fail_nth<&os::call_table::calloc> fault(failing);
      EXPECT_EQ(add("peer", 1, &sum), RPC_STAT_SYSTEM_ERROR);
    }
    EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_SYSTEM_ERROR);
    EXPECT_EQ(get_rpc_createerr()->error.error_number, 10055);
    EXPECT_TRUE(names_asked.empty());
    // nothing half-made is kept: the next call builds the cache anew
    EXPECT_EQ(add("peer", 1, &sum), RPC_STAT_SUCCESS);
    EXPECT_EQ(sum, 42);
    names_asked.clear();
  }
}

} // namespace
