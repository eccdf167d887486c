// The UDP transport: retransmission and time-outs, reply matching, the
// cancellable wait, creation and control.
#include <chrono>
#include <cstring>

#include "client_test.hpp"
#include "fake_peer.hpp"
#include "support/wine.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;
namespace os = tolvar::os;

namespace {

// The call tests start a scripted UDP server whose lambda turns a received datagram into the list
// of datagrams to send back, open a client on it through the fixture, and check the status, the
// decoded result and how many datagrams arrived. Failures are injected by replacing single entries
// of the os call table for the length of a block. Code that plays another host goes through
// os::default_calls() instead, so such a replacement does not touch it. The creation and
// null-handle tests need no server, because they send nothing that anyone must answer.
constexpr uint32_t program = 0x20000099u;

class Udp : public library {
protected:
  // retry_ms is only the interval between retransmissions; the total comes with each call. The
  // socket is reset first so that clntudp_create opens one of its own: a valid handle left here
  // would be taken as a socket lent by the caller.
  rpc_client *connect(const fake::udp_server &server, long retry_ms = 100) {
    sockaddr_in a = server.address();
    sock = INVALID_SOCKET;
    return clntudp_create(&a, program, 1, ms(retry_ms), &sock);
  }
  // Procedure 2 gets 40 and 2, so a server that adds must answer 42. Tests that script their own
  // reply use other values to tell which datagram was accepted.
  rpc_status add(rpc_client *client, timeval timeout, int32_t *result) {
    pair args{40, 2};
    return clnt_call(client, 2, filter(xdr_pair), &args, filter(xdr_int), result, timeout);
  }
  SOCKET sock = INVALID_SOCKET;
};

TEST_F(Udp, CallEncodesHeaderProcedureAuthAndArguments) {
  fake::udp_server server(
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::sum_reply(call)}; });
  rpc_client *client = connect(server);
  ASSERT_NE(client, nullptr);
  int32_t result = 0;
  EXPECT_EQ(add(client, ms(2000), &result), RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(add(client, ms(2000), &result), RPC_STAT_SUCCESS);
  auto calls = server.received();
  ASSERT_EQ(calls.size(), 2u);
  // Twelve 4-byte words, 48 bytes: id, message type 0 (call), RPC version 2, program, version 1,
  // procedure 2, then flavor and length, both 0, for the credential and again for the verifier,
  // and last the two arguments. The loop starts at 1 because the id differs from call to call.
  const uint32_t layout[] = {0 /*xid*/, 0, 2, program, 1, 2, 0, 0, 0, 0, 40, 2};
  ASSERT_EQ(calls[0].size(), sizeof layout);
  for (size_t i = 1; i < 12; ++i) EXPECT_EQ(fake::word_at(calls[0], 4 * i), layout[i]) << i;
  // each call has a new id: the first two header bytes count up, little-endian
  uint16_t first = static_cast<uint16_t>(calls[0][0] | calls[0][1] << 8);
  uint16_t second = static_cast<uint16_t>(calls[1][0] | calls[1][1] << 8);
  // The sum is computed as int, so the cast is needed for the wrap: after 0xFFFF the next count is
  // 0, not 0x10000.
  EXPECT_EQ(static_cast<uint16_t>(first + 1), second);
  EXPECT_EQ(std::memcmp(&calls[0][2], &calls[1][2], 2), 0);
  clnt_destroy(client);
}

TEST_F(Udp, SilentServerGetsRetransmissionsUntilTheTotal) {
  fake::udp_server server([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  rpc_client *client = connect(server, 100);
  int32_t result = 0;
  auto start = std::chrono::steady_clock::now();
  // With 100 ms between sends and 500 ms in total, the datagram goes out at about 0, 100, 200, 300
  // and 400 ms, and the fifth wait uses up the total: five copies, as checked below.
  EXPECT_EQ(add(client, ms(500), &result), RPC_STAT_TIMED_OUT);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  auto calls = server.received();
  ASSERT_EQ(calls.size(), 5u);
  // Because the id stays the same, a late answer to an earlier copy still matches the call.
  for (const bytes &c : calls) EXPECT_EQ(c, calls[0]); // the same datagram, id unchanged
  clnt_destroy(client);
}

TEST_F(Udp, ZeroTimeOutSendsOnceAndDoesNotWait) {
  fake::udp_server server([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  // With no time to wait, timed out is the normal outcome here and does not mean that the send
  // failed.
  EXPECT_EQ(add(client, ms(0), &result), RPC_STAT_TIMED_OUT);
  // one-way: no results filter at all
  pair args{1, 2};
  EXPECT_EQ(clnt_call(client, 2, filter(xdr_pair), &args, nullptr, nullptr, ms(0)), RPC_STAT_TIMED_OUT);
  // Neither call waited, so the server thread may not have read the datagrams yet. Poll for up to
  // 100 times 10 ms, about a second, before counting.
  for (int i = 0; i < 100 && server.received().size() < 2; ++i) os::default_calls().Sleep(10);
  EXPECT_EQ(server.received().size(), 2u);
  clnt_destroy(client);
}

TEST_F(Udp, SetTimeoutReplacesTheCallsOwnUntilReset) {
  fake::udp_server server([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  rpc_client *client = connect(server, 100);
  // Neither field starts at -1, so the checks below prove that the control call wrote both. The
  // pair -1, -1 means that no timeout is set on the handle.
  timeval t{-5, -5};
  ASSERT_EQ(clnt_control(client, CLNT_GET_TIMEOUT, &t), 1);
  EXPECT_EQ(t.tv_sec, -1);
  EXPECT_EQ(t.tv_usec, -1);
  timeval total = ms(300);
  ASSERT_EQ(clnt_control(client, CLNT_SET_TIMEOUT, &total), 1);
  int32_t result = 0;
  auto start = std::chrono::steady_clock::now();
  // The 20 s given here must lose to the 300 ms stored in the handle. At 100 ms per retry that
  // makes three sends, at about 0, 100 and 200 ms.
  EXPECT_EQ(add(client, ms(20000), &result), RPC_STAT_TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(server.received().size(), 3u);
  // Storing -1, -1 restores the state read at the start, in which the timeout passed with the call
  // counts again.
  timeval unset{-1, -1};
  ASSERT_EQ(clnt_control(client, CLNT_SET_TIMEOUT, &unset), 1);
  EXPECT_EQ(add(client, ms(0), &result), RPC_STAT_TIMED_OUT);
  clnt_destroy(client);
}

TEST_F(Udp, ZeroRetryIntervalWaitsTheWholeTimeOutOnce) {
  fake::udp_server server([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  // A zero interval must not turn into a loop of immediate resends: the one datagram is followed
  // by a single wait of the full 200 ms.
  rpc_client *client = connect(server, 0);
  int32_t result = 0;
  EXPECT_EQ(add(client, ms(200), &result), RPC_STAT_TIMED_OUT);
  EXPECT_EQ(server.received().size(), 1u);
  clnt_destroy(client);
}

// Datagrams that are not the reply are dropped and the wait goes on: a
// stale id and a runt.
TEST_F(Udp, OnlyTheMatchingReplyCounts) {
  fake::udp_server server([&](const bytes &call, const sockaddr_in &) {
    bytes stale = fake::word_reply(call, 1);
    // Flipping one bit in the last id byte gives an id that differs from this call's, while the
    // rest stays a valid reply carrying 1. The second datagram has 3 bytes, too short to hold the
    // 4-byte id. Only the third carries 42, so the result shows which one was taken.
    stale[3] ^= 1;
    return std::vector<bytes>{stale, bytes{call[0], call[1], call[2]}, fake::word_reply(call, 42)};
  });
  rpc_client *client = connect(server, 1000);
  int32_t result = 0;
  EXPECT_EQ(add(client, ms(3000), &result), RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 42);
  // A count of one shows that dropping a datagram resumes the wait and does not trigger a resend;
  // the 1000 ms interval keeps an ordinary retransmission out of the picture.
  EXPECT_EQ(server.received().size(), 1u);
  clnt_destroy(client);
}

// A reply with the right id from another address is dropped as well.
TEST_F(Udp, OnlyTheServersReplyCounts) {
  SKIP_UNDER_WINE("reports a datagram from a socket bound to 127.0.0.2 as coming from 127.0.0.1, so the other "
                  "sender cannot be made on loopback");
  SOCKET impostor = os::default_calls().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in other = fake::loopback_address(0, 0x7F000002u);
  ASSERT_EQ(os::default_calls().bind(impostor, reinterpret_cast<sockaddr *>(&other), sizeof other), 0);
  fake::udp_server server([&](const bytes &call, const sockaddr_in &from) {
    // The forged reply has the right id, so only the source address can rule it out. It goes to
    // the client before the real answer, and the short sleep gives it time to arrive first; a
    // result of 666 would mean it was accepted.
    bytes forged = fake::word_reply(call, 666);
    os::default_calls().sendto(impostor, reinterpret_cast<const char *>(forged.data()), static_cast<int>(forged.size()),
                               0, reinterpret_cast<const sockaddr *>(&from), sizeof from);
    os::default_calls().Sleep(20);
    return std::vector<bytes>{fake::word_reply(call, 42)};
  });
  rpc_client *client = connect(server, 1000);
  int32_t result = 0;
  EXPECT_EQ(add(client, ms(3000), &result), RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(server.received().size(), 1u);
  clnt_destroy(client);
  os::default_calls().closesocket(impostor);
}

// A cancel during the wait ends the call as interrupted; select is made to
// cancel itself, as a blocking hook would.
int blocking_seen;
// These are globals because the replacement is a plain function pointer and cannot capture
// anything.
int cancel_answer;
int cancelling_select(int, os::socket_list *, os::socket_list *, os::socket_list *, const timeval *) {
  blocking_seen = RPCIsBlocking();
  cancel_answer = RPCCancelBlockingCall();
  // Set last, so that nothing the cancel call does can overwrite the error before the caller reads
  // it.
  os::WSASetLastError(os::WSAEINTR);
  return SOCKET_ERROR;
}

TEST_F(Udp, CancelEndsTheCallAsInterrupted) {
  fake::udp_server server([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  {
    swapped select(os::calls.select, cancelling_select);
    EXPECT_EQ(add(client, ms(5000), &result), RPC_STAT_INTERRUPTED);
  }
  rpc_error error;
  clnt_geterr(client, &error);
  EXPECT_EQ(error.error_number, os::WSAEINTR);
  EXPECT_EQ(blocking_seen, 1);
  EXPECT_EQ(tolvar::rpc_current_task->cancel_count, 0);
  EXPECT_EQ(RPCIsBlocking(), 0);
  EXPECT_EQ(RPCCancelBlockingCall(), os::WSAEINVAL);
  clnt_destroy(client);
}

TEST_F(Udp, SocketFailuresEndTheCall) {
  fake::udp_server server(
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::word_reply(call, 1)}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  rpc_error error;
  {
    // A failed send ends the call with a status of its own instead of waiting out the timeout, and
    // the socket error is kept in the handle for clnt_geterr. The next block does the same for a
    // failed receive.
    fail_nth<&os::call_table::sendto> fault(1, os::WSAENETDOWN, after_nth::fail);
    EXPECT_EQ(add(client, ms(1000), &result), RPC_STAT_CANT_SEND);
    clnt_geterr(client, &error);
    EXPECT_EQ(error.error_number, os::WSAENETDOWN);
  }
  {
    fail_nth<&os::call_table::recvfrom> fault(1, os::WSAECONNRESET, after_nth::fail);
    EXPECT_EQ(add(client, ms(1000), &result), RPC_STAT_CANT_RECV);
    clnt_geterr(client, &error);
    EXPECT_EQ(error.error_number, os::WSAECONNRESET);
  }
  // a call whose arguments do not encode (they do not fit the buffer)
  static char big[9000];
  // The unary plus turns the captureless lambda into a plain function pointer, the form in which
  // the named filters are passed.
  EXPECT_EQ(clnt_call(client, 1, filter(+[](xdr_stream *x, char *p) { return xdr_opaque(x, p, sizeof big); }), big,
                      filter(xdr_void), nullptr, ms(100)),
            RPC_STAT_CANT_ENCODE_ARGS);
  clnt_destroy(client);
}

TEST_F(Udp, CreationSizesAndControl) {
  sockaddr_in a = fake::loopback_address(9);
  SOCKET s = INVALID_SOCKET;
  // Sizes are rounded up to whole 4-byte XDR units: 8801 becomes 8804. Nothing needs to listen on
  // port 9, since no call is made.
  rpc_client *client = clntudp_bufcreate(&a, program, 1, ms(700), &s, 8801, 8801);
  ASSERT_NE(client, nullptr);
  EXPECT_NE(s, INVALID_SOCKET);
  auto *cu = static_cast<udp_client_data *>(client->transport);
  EXPECT_EQ(cu->send_size, 8804u);
  EXPECT_EQ(cu->recv_size, 8804u);
  // The part of the header that stays in place for each call: five words, from the id to the
  // program version.
  EXPECT_EQ(cu->header_len, 20u);
  EXPECT_EQ(client->auth, authnone_create());

  timeval t;
  ASSERT_EQ(clnt_control(client, CLNT_GET_RETRY_TIMEOUT, &t), 1);
  EXPECT_EQ(t.tv_usec, 700000);
  timeval retry = ms(1500);
  ASSERT_EQ(clnt_control(client, CLNT_SET_RETRY_TIMEOUT, &retry), 1);
  ASSERT_EQ(clnt_control(client, CLNT_GET_RETRY_TIMEOUT, &t), 1);
  EXPECT_EQ(t.tv_sec, 1);
  sockaddr_in server;
  ASSERT_EQ(clnt_control(client, CLNT_GET_SERVER_ADDR, &server), 1);
  EXPECT_EQ(std::memcmp(&server, &a, sizeof a), 0);
  SOCKET got = 0;
  ASSERT_EQ(clnt_control(client, CLNT_GET_SOCKET, &got), 1);
  EXPECT_EQ(got, s);
  // A request code the transport does not handle gives 0, where the handled ones above give 1.
  EXPECT_EQ(clnt_control(client, 7, &t), 0);
  clnt_destroy(client);
}

TEST_F(Udp, GivenSocketStaysTheCallers) {
  SOCKET mine = os::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a = fake::loopback_address(9);
  SOCKET s = mine;
  rpc_client *client = clntudp_create(&a, program, 1, ms(100), &s);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(static_cast<udp_client_data *>(client->transport)->close_on_destroy, 0);
  clnt_destroy(client);
  // Closing succeeds only if the socket is still open, which proves that destroying the client
  // left it alone.
  EXPECT_EQ(os::closesocket(mine), 0) << "destroy closed the caller's socket";
}

TEST_F(Udp, CreationFailuresAreRecorded) {
  sockaddr_in a = fake::loopback_address(9);
  SOCKET s = INVALID_SOCKET;
  rpc_createerr *createerr = get_rpc_createerr();

  EXPECT_EQ(clntudp_create(nullptr, program, 1, ms(100), &s), nullptr);
  EXPECT_EQ(createerr->status, RPC_STAT_SYSTEM_ERROR);
  EXPECT_EQ(createerr->error.error_number, os::WSAEINVAL);
  // Cleared so that the next check cannot pass on the status left by the previous failure.
  createerr->status = RPC_STAT_SUCCESS;
  EXPECT_EQ(clntudp_create(&a, program, 1, ms(100), nullptr), nullptr);
  EXPECT_EQ(createerr->status, RPC_STAT_SYSTEM_ERROR);

  {
    fail_nth<&os::call_table::socket> fault(1, os::WSAEMFILE, after_nth::fail);
    EXPECT_EQ(clntudp_create(&a, program, 1, ms(100), &s), nullptr);
    EXPECT_EQ(createerr->status, RPC_STAT_SYSTEM_ERROR);
    EXPECT_EQ(createerr->error.error_number, os::WSAEMFILE);
    EXPECT_EQ(s, INVALID_SOCKET);
  }

  // Creation must fail cleanly whether the first or the second calloc returns null; in the second
  // case one block has already been obtained.
  for (int which : {1, 2}) {
    createerr->status = RPC_STAT_SUCCESS;
    {
      fail_nth<&os::call_table::calloc> fault(which);
      EXPECT_EQ(clntudp_create(&a, program, 1, ms(100), &s), nullptr) << which;
    }
    EXPECT_EQ(createerr->status, RPC_STAT_SYSTEM_ERROR) << which;
  }
}

TEST(ClientHandle, NullHandleIsRefused) {
  rpc_error error{};
  clnt_geterr(nullptr, &error);
  EXPECT_EQ(error.status, RPC_STAT_INVALID_CLIENT);
  // 10022 is the numeric value of WSAEINVAL.
  EXPECT_EQ(error.s1, 10022);
  EXPECT_EQ(error.s2, 0);
  clnt_geterr(nullptr, nullptr);
  EXPECT_EQ(clnt_call(nullptr, 0, filter(xdr_void), nullptr, filter(xdr_void), nullptr, ms(0)),
            RPC_STAT_INVALID_CLIENT);
  // A handle with all members null must be refused like a null pointer, before anything is called
  // through it. It lives on the stack, so the clnt_destroy at the end must not free it.
  rpc_client empty{nullptr, nullptr, nullptr};
  EXPECT_EQ(clnt_call(&empty, 0, filter(xdr_void), nullptr, filter(xdr_void), nullptr, ms(0)), RPC_STAT_INVALID_CLIENT);
  timeval t;
  EXPECT_EQ(clnt_control(nullptr, CLNT_GET_TIMEOUT, &t), 0);
  EXPECT_EQ(clnt_freeres(&empty, filter(xdr_void), nullptr), 0);
  clnt_destroy(nullptr);
  clnt_destroy(&empty);
}

} // namespace

namespace {

// Calls in steady state take nothing from the heap.
TEST_F(Udp, CallsMakeNoAllocations) {
  fake::udp_server server(
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::word_reply(call, 3)}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  // One call before counting starts, so that anything set up on first use is not charged to the
  // steady state.
  ASSERT_EQ(add(client, ms(2000), &result), RPC_STAT_SUCCESS);
  int heap_calls = 0;
  {
    // Only allocations made through the os call table are counted; the vectors the fake server
    // builds do not pass through it.
    fail_nth<&os::call_table::calloc> callocs(0); // 0: counts, fails none
    fail_nth<&os::call_table::malloc> mallocs(0);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(add(client, ms(2000), &result), RPC_STAT_SUCCESS);
    heap_calls = callocs.calls() + mallocs.calls();
  }
  EXPECT_EQ(heap_calls, 0);
  clnt_destroy(client);
}

} // namespace
