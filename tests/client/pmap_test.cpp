// The portmapper's filters and calls, against an in-process portmapper that
// the client reaches when it connects to port 111.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <optional>

#include "client_test.hpp"
#include "fake_peer.hpp"
#include "xdr/xdr_fixture.hpp"
#include "support/pipes/one_byte_pipe.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;
namespace os = tolvar::os;

namespace {

constexpr uint32_t program = 0x20000099u;
using answer = fake::tcp_server::answer;

TEST(PmapXdr, ListRoundTripAndFree) {
  // These nodes live on the stack, so only the decoded copy may be given to xdr_free.
  pmaplist third{{3, 1, 17, 300}, nullptr}, second{{2, 1, 6, 200}, &third}, first{{1, 2, 17, 100}, &second};
  pmaplist *head = &first;
  char buffer[256];
  xdr_stream xs;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  ASSERT_EQ(xdr_pmaplist(&xs, &head), 1);
  // Each entry is a TRUE word and four mapping words, 20 bytes; the closing FALSE adds 4, so three
  // entries take 64.
  ASSERT_EQ(xs.ops->get_pos(&xs), 3 * 20u + 4);
  bytes wire(buffer, buffer + 64);
  // Offset 0 is the first entry's TRUE, 16 its port, 20 the second entry's TRUE and 60 the FALSE
  // that ends the list.
  EXPECT_EQ(fake::word_at(wire, 0), 1u);
  EXPECT_EQ(fake::word_at(wire, 16), 100u);
  EXPECT_EQ(fake::word_at(wire, 20), 1u);
  EXPECT_EQ(fake::word_at(wire, 60), 0u);

  // The head starts null, so the filter has to allocate each node itself.
  pmaplist *decoded = nullptr;
  xdrmem_create(&xs, buffer, 64, XDR_OP_DECODE);
  ASSERT_EQ(xdr_pmaplist(&xs, &decoded), 1);
  int n = 0;
  for (pmaplist *p = decoded, *q = head; p; p = p->next, q = q->next, ++n)
    EXPECT_EQ(std::memcmp(&p->map, &q->map, sizeof(mapping)), 0);
  EXPECT_EQ(n, 3);
  // freeing must not read a node after releasing it (ASan watches)
  EXPECT_EQ(xdr_free(filter(xdr_pmaplist), &decoded), 1);
  EXPECT_EQ(decoded, nullptr);

  // an empty list is one FALSE and decodes to a null head
  const char empty[4] = {0, 0, 0, 0};
  xdrmem_create(&xs, const_cast<char *>(empty), 4, XDR_OP_DECODE);
  ASSERT_EQ(xdr_pmaplist(&xs, &decoded), 1);
  EXPECT_EQ(decoded, nullptr);
  // a list cut short gives back what it decoded; a free pass still works
  xdrmem_create(&xs, buffer, 30, XDR_OP_DECODE);
  // 30 bytes hold the first entry (20), the second's TRUE (4) and 6 bytes of its mapping, so
  // decoding fails with one node complete and another begun.
  EXPECT_EQ(xdr_pmaplist(&xs, &decoded), 0);
  EXPECT_EQ(decoded, nullptr);
  EXPECT_EQ(xdr_free(filter(xdr_pmaplist), &decoded), 1);
}

// The portmapper the calls reach: connects to port 111 go to the fake one.
uint16_t portmapper_port;
// The address the client asked for, kept before the port is replaced, so tests can check which
// host was addressed.
sockaddr_in last_portmapper;
// Only port 111 is rewritten; other connects pass through as they are. It calls the default table
// because the swappable entry points back here and would recurse.
int redirecting_connect(SOCKET s, const sockaddr *address, int length) {
  sockaddr_in a;
  std::memcpy(&a, address, sizeof a);
  if (a.sin_port == os::htons(111)) {
    last_portmapper = a;
    a.sin_port = os::htons(portmapper_port);
  }
  return os::default_calls().connect(s, reinterpret_cast<sockaddr *>(&a), length);
}

class Pmap : public library {
protected:
  // May be called again for each new server in a test: the target port and the recorded address
  // are renewed, while connect is swapped only the first time.
  void redirect(const fake::tcp_server &server) {
    portmapper_port = server.port();
    std::memset(&last_portmapper, 0, sizeof last_portmapper);
    if (!redirected_) redirected_.emplace(os::calls.connect, redirecting_connect);
  }

private:
  std::optional<swapped<decltype(os::call_table::connect)>> redirected_;
};

// The status has two levels. A successful reply with port 0 means not registered, with an inner
// SUCCESS; a reply refusing the program becomes a portmapper failure whose inner status says why.
TEST_F(Pmap, GetportAnswersAndFailures) {
  const struct {
    const char *name;
    bytes body;
    uint16_t port;
    rpc_status createerr;
    rpc_status inner;
  } rows[] = {
      {"registered", words{}.u32(1).u32(0).u32(0).u32(0).u32(0).u32(2049).data, 2049, RPC_STAT_SUCCESS,
       RPC_STAT_SUCCESS},
      {"not registered", words{}.u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).data, 0, RPC_STAT_PROG_NOT_REGISTERED,
       RPC_STAT_SUCCESS},
      {"refused", words{}.u32(1).u32(0).u32(0).u32(0).u32(1).data, 0, RPC_STAT_PMAP_FAILURE, RPC_STAT_PROG_UNAVAIL},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    bytes seen;
    // The server's thread stores the call before it answers, and the test reads it only after the
    // lookup has returned.
    fake::tcp_server server([&](const bytes &call) {
      seen = call;
      return answer{{fake::reply_to(call, row.body)}};
    });
    redirect(server);
    rpc_createerr *createerr = get_rpc_createerr();
    // Both levels are preset because the record outlives a call; the failure of an earlier row or
    // test could otherwise be taken for this one's.
    createerr->status = RPC_STAT_SUCCESS;
    createerr->error.status = RPC_STAT_SUCCESS;
    sockaddr_in a = fake::loopback_address(0);
    EXPECT_EQ(pmap_getport(&a, program, 3, 17), row.port);
    // The lookup must not write port 111, or the port it found, into the caller's address.
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_EQ(last_portmapper.sin_addr.s_addr, a.sin_addr.s_addr);
    EXPECT_EQ(createerr->status, row.createerr);
    EXPECT_EQ(createerr->error.status, row.inner);
    // Ten header words and four mapping words make 56 bytes.
    ASSERT_EQ(seen.size(), 56u);
    // From offset 12: portmapper program 100000, version 2, procedure 3, four zero words for the
    // empty credential and verifier, then the mapping with its port as 0.
    const uint32_t expected[] = {100000, 2, 3, 0, 0, 0, 0, program, 3, 17, 0};
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(fake::word_at(seen, 12 + 4 * i), expected[i]) << i;
  }
}

TEST_F(Pmap, NoPortmapperLeavesTheConnectError) {
  portmapper_port = 1; // nothing listens there
  // Swapped directly because redirect() takes its port from a running server, and here there is
  // none.
  swapped connect(os::calls.connect, redirecting_connect);
  sockaddr_in a = fake::loopback_address(0);
  EXPECT_EQ(pmap_getport(&a, program, 1, 6), 0);
  EXPECT_EQ(a.sin_port, 0);
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_SYSTEM_ERROR);
  EXPECT_EQ(get_rpc_createerr()->error.error_number, os::WSAECONNREFUSED);
  EXPECT_EQ(pmap_set(program, 1, 17, 4000), 0);
  EXPECT_EQ(pmap_getmaps(&a), nullptr);
}

TEST_F(Pmap, SetAndUnsetGoToTheLoopbackPortmapper) {
  std::vector<bytes> calls;
  // Captured by reference, so changing it between calls changes the word the next reply carries.
  int32_t agree = 1;
  fake::tcp_server server([&](const bytes &call) {
    calls.push_back(call);
    return answer{{fake::word_reply(call, static_cast<uint32_t>(agree))}};
  });
  redirect(server);
  EXPECT_EQ(pmap_set(program, 2, 6, 4321), 1);
  // pmap_set takes no address, so the loopback host seen here is the library's own choice.
  EXPECT_EQ(last_portmapper.sin_addr.s_addr, os::htonl(0x7F000001u));
  EXPECT_EQ(pmap_unset(program, 2), 1);
  agree = 0;
  EXPECT_EQ(pmap_set(program, 2, 17, 4321), 0);
  ASSERT_EQ(calls.size(), 3u);
  // Compared from offset 20, the procedure word: 1 sets and 2 unsets. An unset names only program
  // and version and sends protocol and port as 0.
  const uint32_t set[] = {1, 0, 0, 0, 0, program, 2, 6, 4321};
  const uint32_t unset[] = {2, 0, 0, 0, 0, program, 2, 0, 0};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(fake::word_at(calls[0], 20 + 4 * i), set[i]) << i;
    EXPECT_EQ(fake::word_at(calls[1], 20 + 4 * i), unset[i]) << i;
  }
}

TEST_F(Pmap, GetmapsListsWhatThePortmapperHas) {
  // Two entries, each led by a 1: {100000, 2, 6, 111} and {program, 1, 17, 900}. The last 0 ends
  // the list.
  bytes list =
      words{}.u32(1).u32(100000).u32(2).u32(6).u32(111).u32(1).u32(program).u32(1).u32(17).u32(900).u32(0).data;
  fake::tcp_server server([&](const bytes &call) { return answer{{fake::success_reply(call, list)}}; });
  redirect(server);
  sockaddr_in a = fake::loopback_address(0);
  pmaplist *head = pmap_getmaps(&a);
  EXPECT_EQ(a.sin_port, 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->map.prog, 100000u);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->map.port, 900u);
  EXPECT_EQ(head->next->next, nullptr);
  // The returned list belongs to the caller.
  xdr_free(filter(xdr_pmaplist), &head);
}

// A portmapper's listing of n entries, each {program i, 1, 6, 2000}: the
// reply's record announces all of them (and the end), then they follow in
// chunks for as long as the client reads; `cut` stops after that many and
// closes.
fake::tcp_server::answer listing(const bytes &call, uint32_t n, uint32_t cut) {
  bytes header = fake::success_reply(call, {});
  // The header is 24 bytes, so 10,000,000 entries make 200,000,028, which still fits the 31 length
  // bits of a record mark.
  const uint64_t length = header.size() + uint64_t{n} * 20 + 4;
  fake::tcp_server::answer a;
  // The top bit marks the last fragment, so the whole listing is announced as a single one.
  a.raw = words{}.u32(0x80000000u | static_cast<uint32_t>(length)).append(header).data;
  // Shared, because the generator runs after this function has returned and must keep its count
  // from chunk to chunk.
  auto sent = std::make_shared<uint32_t>(0);
  const uint32_t stop = cut ? cut : n;
  // A chunk holds at most 4096 entries. The one that reaches n also carries the closing FALSE and
  // moves the count to n + 1, so the next chunk is empty and ends the sending. A cut list stops
  // without the FALSE.
  a.more = [=] {
    words chunk;
    for (int i = 0; i < 4096 && *sent < stop; ++i, ++*sent) chunk.u32(1).u32(*sent).u32(1).u32(6).u32(2000);
    if (*sent == n && !cut) {
      chunk.u32(0);
      ++*sent;
    }
    return chunk.data;
  };
  // For a cut list the close is what tells the client that the announced bytes will not come.
  a.close = true;
  return a;
}

TEST_F(Pmap, GetmapsAnswersNullForCutAndOverlongLists) {
  const struct {
    const char *name;
    uint32_t entries, cut;
    bool whole;
  } rows[] = {
      {"whole", 1000, 0, true},
      {"cut after 1000 entries", 5000, 1000, false},
      {"at the limit", PMAP_LIST_MAX, 0, true},
      {"one above the limit", PMAP_LIST_MAX + 1, 0, false},
      {"10,000,000 entries", 10000000, 0, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // a megabyte a byte at a time outlasts the lookup's time-out under Wine
    if (one_byte_pipe_installed() && row.entries > 5000) continue;
    fake::tcp_server server([&](const bytes &call) { return listing(call, row.entries, row.cut); });
    redirect(server);
    xdrtest::heap_watch heap;
    sockaddr_in a = fake::loopback_address(0);
    pmaplist *head = pmap_getmaps(&a);
    if (row.whole) {
      uint32_t n = 0;
      for (pmaplist *p = head; p; p = p->next) EXPECT_EQ(p->map.prog, n++);
      EXPECT_EQ(n, row.entries);
      xdr_free(filter(xdr_pmaplist), &head);
    } else {
      EXPECT_EQ(head, nullptr);
    }
    EXPECT_EQ(heap.live(), 0);
    // never more than the limit's worth of nodes, far below 100 MB
    EXPECT_LT(heap.peak_bytes(), (PMAP_LIST_MAX + 1) * sizeof(pmaplist) + 100000);
  }
}

// The framed reply is 32 bytes, which takes about 16 s at this pace. Ending within 2.5 s is
// possible only if the limit covers the whole call and does not restart with each byte.
TEST_F(Pmap, ALookupEndsAtItsTimeOutWhenThePortmapperTrickles) {
  // one byte of the answer every 0.5 s: each wait is short, the call is not
  auto over = std::make_shared<std::atomic<bool>>(false);
  fake::tcp_server server([&](const bytes &call) {
    bytes reply = fake::word_reply(call, 2049);
    auto framed =
        std::make_shared<bytes>(words{}.u32(0x80000000u | static_cast<uint32_t>(reply.size())).append(reply).data);
    auto sent = std::make_shared<size_t>(0);
    answer a;
    a.more = [=]() -> bytes {
      // The flag is looked at before each sleep, so the server's thread stops soon after the test
      // sets it instead of sending the rest.
      if (*over || *sent >= framed->size()) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return bytes{(*framed)[(*sent)++]};
    };
    return a;
  });
  redirect(server);
  ASSERT_EQ(RPCControl(24, 2), 1);
  sockaddr_in a = fake::loopback_address(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pmap_getport(&a, program, 1, 17), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
  // The outer status says the portmapper step failed, the inner one that it ran out of time.
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_PMAP_FAILURE);
  EXPECT_EQ(get_rpc_createerr()->error.status, RPC_STAT_TIMED_OUT);
  *over = true;
}

TEST_F(Pmap, CreationAsksThePortmapperForPortZero) {
  fake::udp_server service(
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::success_reply(call, {})}; });
  const uint16_t service_port = service.port();
  fake::tcp_server portmapper([&](const bytes &call) { return answer{{fake::word_reply(call, service_port)}}; });
  redirect(portmapper);
  sockaddr_in a = fake::loopback_address(0);
  SOCKET s = INVALID_SOCKET;
  rpc_client *client = clntudp_create(&a, program, 1, ms(200), &s);
  ASSERT_NE(client, nullptr);
  // Unlike pmap_getport, creation writes the port it found into the caller's address.
  EXPECT_EQ(a.sin_port, os::htons(service_port));
  // An answered call shows that the client talks to the service itself and not to the portmapper.
  EXPECT_EQ(clnt_call(client, 0, filter(xdr_void), nullptr, filter(xdr_void), nullptr, ms(1000)), RPC_STAT_SUCCESS);
  clnt_destroy(client);

  // through the host text form, also for the five-number form with port 0
  for (const char *host : {"127.0.0.1", "127.0.0.1.0"}) {
    client = clnt_create(host, program, 1, "udp");
    ASSERT_NE(client, nullptr) << host;
    sockaddr_in server;
    clnt_control(client, CLNT_GET_SERVER_ADDR, &server);
    EXPECT_EQ(server.sin_port, os::htons(service_port)) << host;
    clnt_destroy(client);
  }
}

TEST(PmapStart, NeedsTheLibrary) {
  rpc_task *task = tolvar::rpc_current_task;
  tolvar::rpc_current_task = nullptr;
  EXPECT_EQ(pmap_start(5), 0);
  tolvar::rpc_current_task = task;
  if (task) {
    EXPECT_EQ(pmap_start(5), 1);
  }
}

} // namespace
