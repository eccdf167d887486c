// The TCP transport: record exchange, skipped records, a closing peer,
// batching, partial sends and time-outs.
#include <chrono>
#include <cstring>

#include "client_test.hpp"
#include "fake_peer.hpp"
#include "support/pipes/one_byte_pipe.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;
namespace os = tolvar::os;

namespace {

constexpr uint32_t program = 0x20000099u;
using answer = fake::tcp_server::answer;

// One record per call, with the connection left open for further calls.
answer add_answer(const bytes &call) { return answer{{fake::sum_reply(call)}}; }

class Tcp : public library {
protected:
  // The socket variable is reset first, so that creation makes and connects a socket of its own
  // and stores it there.
  rpc_client *connect(const fake::tcp_server &server, uint32_t send_size = 0) {
    sockaddr_in a = server.address();
    sock = INVALID_SOCKET;
    return clnttcp_create(&a, program, 1, &sock, send_size, 0);
  }
  // A null result also leaves out the results filter. Together with a zero time-out that makes the
  // call one-way.
  rpc_status add(rpc_client *client, int32_t a, int32_t b, timeval timeout, int32_t *result) {
    pair args{a, b};
    return clnt_call(client, 2, filter(xdr_pair), &args, result ? filter(xdr_int) : nullptr, result, timeout);
  }
  SOCKET sock = INVALID_SOCKET;
};

TEST_F(Tcp, CallsAndTheirIds) {
  fake::tcp_server server(add_answer);
  rpc_client *client = connect(server);
  ASSERT_NE(client, nullptr);
  EXPECT_NE(sock, INVALID_SOCKET);
  int32_t result = 0;
  EXPECT_EQ(add(client, 40, 2, ms(2000), &result), RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(add(client, 1, 2, ms(2000), &result), RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 3);
  auto calls = server.received();
  ASSERT_EQ(calls.size(), 2u);
  // Ten header words and the two arguments, without the 4-byte record mark, which the server has
  // taken off.
  EXPECT_EQ(calls[0].size(), 48u);
  EXPECT_EQ(fake::word_at(calls[0], 12), program);
  // each call's id is one below the last, counted little-endian
  auto le = [](const bytes &b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  // Unsigned arithmetic keeps this true even when the id passes zero.
  EXPECT_EQ(le(calls[0]) - 1, le(calls[1]));
  timeval t;
  ASSERT_EQ(clnt_control(client, CLNT_GET_TIMEOUT, &t), 1);
  // The time-out reported is the 2000 ms that the last call passed.
  EXPECT_EQ(t.tv_sec, 2);
  // A TCP handle refuses these requests, and t must stay as it was.
  for (uint32_t request : {uint32_t{CLNT_SET_RETRY_TIMEOUT}, uint32_t{CLNT_GET_RETRY_TIMEOUT}, uint32_t{7}})
    EXPECT_EQ(clnt_control(client, request, &t), 0) << request;
  EXPECT_EQ(t.tv_sec, 2);
  clnt_destroy(client);
}

// One call gets three records: a good reply with one bit of its id flipped, two zero words, and
// the real answer. Taking the first would give 1 instead of 42.
TEST_F(Tcp, RecordsWithAnotherIdAreSkipped) {
  fake::tcp_server server([](const bytes &call) {
    bytes other = fake::word_reply(call, 1);
    other[0] ^= 0x80;
    bytes garbage = words{}.u32(0).u32(0).data; // not even a reply
    return answer{{other, garbage, fake::word_reply(call, 42)}};
  });
  rpc_client *client = connect(server);
  int32_t result = 0;
  EXPECT_EQ(add(client, 0, 0, ms(2000), &result), RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 42);
  clnt_destroy(client);
}

TEST_F(Tcp, PeerClosingTheConnection) {
  fake::tcp_server server([](const bytes &) { return answer{{}, true}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  // The connection closes with no record sent, so the call ends in a receive error well before its
  // 2 s are over.
  EXPECT_EQ(add(client, 1, 1, ms(2000), &result), RPC_STAT_CANT_RECV);
  rpc_error error;
  clnt_geterr(client, &error);
  EXPECT_EQ(error.error_number, os::WSAECONNRESET);
  clnt_destroy(client);
}

TEST_F(Tcp, SilentPeerTimesOutPerRead) {
  fake::tcp_server server([](const bytes &) { return answer{}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(add(client, 1, 1, ms(200), &result), RPC_STAT_TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // a zero time-out with a results filter sends and returns at once
  EXPECT_EQ(add(client, 1, 1, ms(0), &result), RPC_STAT_TIMED_OUT);
  // The zero time-out call returned without waiting for the peer, so its record may still be on
  // the way; this allows it about a second to arrive.
  for (int i = 0; i < 100 && server.received().size() < 2; ++i) os::default_calls().Sleep(10);
  EXPECT_EQ(server.received().size(), 2u);
  // CLNT_SET_TIMEOUT fixes the wait whatever a call passes
  timeval fixed = ms(150);
  ASSERT_EQ(clnt_control(client, CLNT_SET_TIMEOUT, &fixed), 1);
  start = std::chrono::steady_clock::now();
  // The call passes 20 s, but the 150 ms set on the handle must win for it to end within 2 s.
  EXPECT_EQ(add(client, 1, 1, ms(20000), &result), RPC_STAT_TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  clnt_destroy(client);
}

// Empty fragments before a reply: 16 in a record are allowed, one more ends
// the call at once, and so does a peer that sends nothing else for ever (a
// call deadline bounds the test should the client follow them).
TEST_F(Tcp, EmptyFragmentsAreBoundedPerRecord) {
  struct row {
    int empties; // -1: without end
    rpc_status expected;
  } rows[] = {{16, RPC_STAT_SUCCESS}, {17, RPC_STAT_CANT_RECV}, {-1, RPC_STAT_CANT_RECV}};
  for (const row &r : rows) {
    fake::tcp_server server([&](const bytes &call) {
      words empties;
      for (int i = 0; i < r.empties; ++i) empties.u32(0);
      bytes reply = fake::word_reply(call, 42);
      words framed = words{}.u32(0x80000000u | uint32_t(reply.size())).append(reply);
      if (r.empties < 0) return answer{{}, false, {}, [] { return words{}.u32(0).u32(0).data; }};
      return answer{{}, false, empties.append(framed.data).data};
    });
    rpc_client *client = connect(server);
    ASSERT_NE(client, nullptr);
    timeval deadline = ms(10000);
    ASSERT_EQ(clnt_control(client, CLNT_SET_CALL_DEADLINE, &deadline), 1);
    int32_t result = 0;
    EXPECT_EQ(add(client, 1, 1, ms(10000), &result), r.expected) << r.empties;
    if (r.expected == RPC_STAT_SUCCESS) {
      EXPECT_EQ(result, 42);
    }
    clnt_destroy(client);
  }
}

// What a gathered send and the receives saw of a call with a 1 MiB argument
// whose 1 MiB result comes back into a buffer of the caller's.
struct bulk_trace {
  int gathered = 0, sends = 0, last_send = 0;
  const char *second_buffer = nullptr;
  u_long second_length = 0;
  std::vector<std::pair<const char *, int>> receives;
} trace;

int tracing_gather(SOCKET s, os::send_buffer *buffers, DWORD count, DWORD *sent, DWORD flags) {
  ++trace.gathered;
  if (count == 2) trace.second_buffer = buffers[1].buf, trace.second_length = buffers[1].len;
  return os::default_calls().WSASend(s, buffers, count, sent, flags);
}
int counting_send(SOCKET s, const char *buffer, int length, int flags) {
  ++trace.sends;
  trace.last_send = length;
  return os::default_calls().send(s, buffer, length, flags);
}
int tracing_recv(SOCKET s, char *buffer, int length, int flags) {
  int got = os::default_calls().recv(s, buffer, length, flags);
  trace.receives.emplace_back(buffer, got);
  return got;
}

struct blob {
  char *data;
  uint32_t length;
};
int32_t xdr_blob(xdr_stream *xdrs, blob *b) { return xdr_bytes(xdrs, &b->data, &b->length, 1u << 24); }

// A large argument leaves from the caller's memory in one gathered send with
// what the record buffer held (the record's end follows in one more send),
// and a large result is read straight into the caller's buffer, in reads far
// larger than the record buffer. The peer sees the same record.
TEST_F(Tcp, LargeItemsGoStraightBetweenTheCallersMemoryAndTheSocket) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "counts the socket's own calls";
  constexpr uint32_t size = 1u << 20;
  std::vector<char> argument(size), result(size);
  for (uint32_t i = 0; i < size; ++i) argument[i] = char(i * 7 + i / 4096);
  fake::tcp_server server([](const bytes &call) {
    return answer{{fake::success_reply(call, bytes(call.begin() + 40, call.end()))}}; // the argument, echoed
  });
  rpc_client *client = connect(server);
  ASSERT_NE(client, nullptr);
  trace = bulk_trace{};
  blob in{argument.data(), size}, out{result.data(), size};
  {
    swapped gather(os::calls.WSASend, tracing_gather);
    swapped send(os::calls.send, counting_send);
    swapped recv(os::calls.recv, tracing_recv);
    ASSERT_EQ(clnt_call(client, 1, filter(xdr_blob), &in, filter(xdr_blob), &out, ms(20000)), RPC_STAT_SUCCESS);
  }
  EXPECT_EQ(trace.gathered, 1);
  EXPECT_EQ(trace.second_buffer, argument.data());
  EXPECT_EQ(trace.second_length, size - 64); // its end leaves with the record's last fragment
  EXPECT_EQ(trace.sends, 1);
  // the record's last fragment carries data: some peers take an empty one
  // for no record at all
  EXPECT_GT(trace.last_send, 4);
  ASSERT_EQ(out.data, result.data());
  ASSERT_EQ(out.length, size);
  EXPECT_EQ(result, argument);
  int straight = 0;
  for (auto [buffer, got] : trace.receives)
    if (buffer >= result.data() && buffer < result.data() + size && got > 4000) ++straight;
  EXPECT_GE(straight, 1);
  EXPECT_LE(trace.receives.size(), 300u) << "reads of the result as large as it comes";
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].size(), 44u + size);
  EXPECT_EQ(std::memcmp(received[0].data() + 44, argument.data(), size), 0);
  clnt_destroy(client);
}

// Bytes of the reply that have arrived are read at once: with a record
// buffer of 100 bytes a reply of 250 words takes many reads, and only a read
// that finds nothing waits.
constexpr int reply_words = 250;
int32_t xdr_words(xdr_stream *xdrs, uint32_t *values) {
  for (int i = 0; i < reply_words; ++i)
    if (!xdr_u_int(xdrs, &values[i])) return 0;
  return 1;
}

TEST_F(Tcp, ReadsWaitOnlyWhenNothingHasArrived) {
  fake::tcp_server server([](const bytes &call) {
    words results;
    for (int i = 0; i < reply_words; ++i) results.u32(uint32_t(i));
    return answer{{fake::success_reply(call, results.data)}};
  });
  sockaddr_in a = server.address();
  rpc_client *client = clnttcp_create(&a, program, 1, &sock, 0, 100);
  ASSERT_NE(client, nullptr);
  std::vector<uint32_t> out(reply_words);
  fail_nth<&os::call_table::select> waits(0);
  fail_nth<&os::call_table::recv> reads(0);
  ASSERT_EQ(clnt_call(client, 1, filter(xdr_void), nullptr, filter(xdr_words), out.data(), ms(5000)), RPC_STAT_SUCCESS);
  EXPECT_EQ(out[reply_words - 1], uint32_t(reply_words - 1));
  EXPECT_GE(reads.calls(), 10);
  // the reply leaves the peer in one send: at most the first read waits
  // for it, or a second when it came in two segments
  EXPECT_LE(waits.calls(), 2);
  clnt_destroy(client);
}

int sends;
// Takes at most 3 bytes and reports that count, so the caller has to go on from there. The default
// table is used because the swapped entry leads back here.
int dribbling_send(SOCKET s, const char *buffer, int length, int flags) {
  ++sends;
  return os::default_calls().send(s, buffer, length < 3 ? length : 3, flags);
}

TEST_F(Tcp, OneWayCallsWaitForTheNextFlush) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "counts the sends of the socket itself";
  fake::tcp_server server(add_answer);
  rpc_client *client = connect(server);
  {
    fail_nth<&os::call_table::send> sent(0); // counts the sends only
    for (int i = 0; i < 3; ++i) EXPECT_EQ(add(client, i, i, ms(0), nullptr), RPC_STAT_SUCCESS);
    EXPECT_EQ(sent.calls(), 0);
    int32_t result = 0;
    EXPECT_EQ(add(client, 20, 22, ms(2000), &result), RPC_STAT_SUCCESS);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(sent.calls(), 1);
  }
  EXPECT_EQ(server.received().size(), 4u);
  clnt_destroy(client);
}

TEST_F(Tcp, PartialSendsAreCompleted) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "counts the sends of the socket itself";
  fake::tcp_server server(add_answer);
  rpc_client *client = connect(server);
  sends = 0;
  int32_t result = 0;
  {
    swapped send(os::calls.send, dribbling_send);
    EXPECT_EQ(add(client, 40, 2, ms(2000), &result), RPC_STAT_SUCCESS);
  }
  EXPECT_EQ(result, 42);
  EXPECT_EQ(sends, (52 + 2) / 3);
  clnt_destroy(client);
}

// Two failures, each on its own client: sends that fail from the first one on, and a reply that
// succeeds but lacks the string's length word.
TEST_F(Tcp, SendFailureAndUndecodableResults) {
  fake::tcp_server server([](const bytes &call) { return answer{{fake::success_reply(call, {})}}; });
  rpc_client *client = connect(server);
  int32_t result = 0;
  {
    // The block ends the fault before the client is destroyed and the second one connects.
    fail_nth<&os::call_table::send> fault(1, os::WSAECONNABORTED, after_nth::fail);
    EXPECT_EQ(add(client, 1, 1, ms(1000), &result), RPC_STAT_CANT_SEND);
    rpc_error error;
    clnt_geterr(client, &error);
    EXPECT_EQ(error.error_number, os::WSAECONNABORTED);
  }
  clnt_destroy(client);

  client = connect(server);
  char *text = nullptr;
  EXPECT_EQ(clnt_call(client, 1, filter(xdr_void), nullptr, filter(xdr_wrapstring), &text, ms(1000)),
            RPC_STAT_CANT_DECODE_RES);
  // Freeing after a failed decode must still report success.
  EXPECT_EQ(clnt_freeres(client, filter(xdr_wrapstring), &text), 1);
  clnt_destroy(client);
}

TEST_F(Tcp, DecodedResultsAreFreedThroughTheHandle) {
  fake::tcp_server server([](const bytes &call) {
    // An XDR string is its length and then its bytes padded to a whole word: 5, the four bytes of
    // "hell", then "o" and three zero bytes.
    return answer{{fake::success_reply(call, words{}.u32(5).u32(0x68656c6c).u32(0x6f000000).data)}};
  });
  rpc_client *client = connect(server);
  char *text = nullptr;
  ASSERT_EQ(clnt_call(client, 1, filter(xdr_void), nullptr, filter(xdr_wrapstring), &text, ms(1000)), RPC_STAT_SUCCESS);
  EXPECT_STREQ(text, "hello");
  // The text was allocated while decoding because the pointer started null. Freeing through the
  // handle releases it and sets the pointer back to null.
  EXPECT_EQ(clnt_freeres(client, filter(xdr_wrapstring), &text), 1);
  EXPECT_EQ(text, nullptr);
  clnt_destroy(client);
}

TEST_F(Tcp, CreationFailures) {
  rpc_createerr *createerr = get_rpc_createerr();
  // nothing listens on a port just released
  SOCKET probe = os::default_calls().socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = fake::loopback_address(0);
  // Binding to port 0 lets the system pick a free port, which is read back before the probe is
  // closed.
  os::default_calls().bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
  a = fake::loopback_address(fake::port_of(probe));
  os::default_calls().closesocket(probe);
  SOCKET s = INVALID_SOCKET;
  EXPECT_EQ(clnttcp_create(&a, program, 1, &s, 0, 0), nullptr);
  EXPECT_EQ(createerr->status, RPC_STAT_SYSTEM_ERROR);
  EXPECT_EQ(createerr->error.error_number, os::WSAECONNREFUSED);
  EXPECT_EQ(s, INVALID_SOCKET);
  // A null address is refused with an error of its own, which replaces the connection error left
  // by the attempt before.
  EXPECT_EQ(clnttcp_create(nullptr, program, 1, &s, 0, 0), nullptr);
  EXPECT_EQ(createerr->error.error_number, os::WSAEINVAL);

  // A stream buffer too large to have fails after the connect: the socket
  // the routine made is closed, and the caller is not left holding it.
  fake::tcp_server server(add_answer);
  a = server.address();
  s = INVALID_SOCKET;
  EXPECT_EQ(clnttcp_create(&a, program, 1, &s, 0xfffffff0u, 0), nullptr);
  EXPECT_EQ(s, INVALID_SOCKET);
}

} // namespace
