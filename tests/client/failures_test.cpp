// Calls whose results cannot be decoded, or that are given no storage:
// nothing the decode allocated stays behind, and a null argument or result
// object ends the call with a status instead of a fault.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "client_test.hpp"
#include "fake_peer.hpp"
#include "xdr/xdr_fixture.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;

namespace {

constexpr uint32_t program = 0x20000099u;

struct counted_bytes {
  char *data;
  uint32_t length;
};
int32_t xdr_counted_bytes(xdr_stream *xs, counted_bytes *b) { return xdr_bytes(xs, &b->data, &b->length, UINT32_MAX); }

struct int_array {
  char *data;
  uint32_t count;
};
int32_t xdr_int_array(xdr_stream *xs, int_array *a) {
  return xdr_array(xs, &a->data, &a->count, UINT32_MAX, 4, filter(xdr_int));
}

struct named {
  int32_t tag;
  char *name;
};
int32_t xdr_named(xdr_stream *xs, named *n) { return xdr_int(xs, &n->tag) && xdr_wrapstring(xs, &n->name); }
int32_t xdr_named_ref(xdr_stream *xs, named **n) {
  return xdr_reference(xs, reinterpret_cast<char **>(n), sizeof(named), filter(xdr_named));
}

struct node {
  int32_t value;
  node *next;
};
int32_t xdr_node(xdr_stream *xs, node *n) {
  return xdr_int(xs, &n->value) && xdr_pointer(xs, reinterpret_cast<char **>(&n->next), sizeof(node), filter(xdr_node));
}
int32_t xdr_list(xdr_stream *xs, node **head) {
  return xdr_pointer(xs, reinterpret_cast<char **>(head), sizeof(node), filter(xdr_node));
}

// A results filter and what a hostile server sends of its results: the
// first bytes of something much longer, announced whole.
struct cut_case {
  const char *name;
  xdr_proc results;
  bytes start;
  size_t pointer_at = 0; // where the results hold the pointer a decode allocates
};

std::vector<cut_case> cut_cases() {
  const uint32_t mib = 1u << 20;
  words list, pmaps;
  for (int i = 0; i < 8; ++i) list.u32(1).u32(i);
  for (int i = 0; i < 4; ++i) pmaps.u32(1).u32(100000).u32(2).u32(6).u32(111);
  return {
      {"bytes", filter(xdr_counted_bytes), words{}.u32(mib).data},
      {"string", filter(xdr_wrapstring), words{}.u32(mib).data},
      {"netobj", filter(xdr_netobj), words{}.u32(1000).data, offsetof(netobj, bytes)},
      {"array", filter(xdr_int_array), words{}.u32(mib / 4).data},
      {"reference", filter(xdr_named_ref), words{}.u32(7).u32(mib).data},
      {"pointer list", filter(xdr_list), list.data},
      {"portmapper list", filter(xdr_pmaplist), pmaps.data},
  };
}

// A success reply whose record announces the case's whole results, of which
// only 100 bytes follow before the connection closes.
bytes cut_reply(const bytes &call, const cut_case &c) {
  bytes header = fake::success_reply(call, c.start);
  bytes out = words{}.u32(0x80000000u | static_cast<uint32_t>(header.size() + (1u << 20))).append(header).data;
  out.resize(4 + header.size() + 100, 0x61);
  return out;
}

class Failures : public library {};

TEST_F(Failures, CutResultsLeaveNothingAllocatedAfterAHundredCalls) {
  for (const cut_case &c : cut_cases()) {
    SCOPED_TRACE(c.name);
    fake::tcp_server peer([&](const bytes &call) {
      fake::tcp_server::answer a;
      a.raw = cut_reply(call, c);
      a.close = true;
      return a;
    });
    xdrtest::heap_watch heap;
    for (int i = 0; i < 100; ++i) {
      sockaddr_in address = peer.address();
      SOCKET sock = INVALID_SOCKET;
      rpc_client *client = clnttcp_create(&address, program, 1, &sock, 0, 0);
      ASSERT_NE(client, nullptr);
      // room for any of the objects, all null as a caller leaves them
      char results[64] = {};
      ASSERT_EQ(clnt_call(client, 1, filter(xdr_void), nullptr, c.results, results, ms(5000)), RPC_STAT_CANT_RECV);
      void *left;
      std::memcpy(&left, results + c.pointer_at, sizeof left);
      EXPECT_EQ(left, nullptr);
      // a caller that frees the results of the failed call anyway
      EXPECT_EQ(clnt_freeres(client, c.results, results), 1);
      clnt_destroy(client);
    }
    EXPECT_EQ(heap.live(), 0);
  }
}

struct transport_case {
  const char *name;
  bool tcp;
};

TEST_F(Failures, NullArgumentAndResultObjectsEndTheCallWithAStatus) {
  fake::udp_server udp(
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::word_reply(call, 5)}; });
  fake::tcp_server tcp([](const bytes &call) { return fake::tcp_server::answer{{fake::word_reply(call, 5)}}; });
  for (const transport_case &t : {transport_case{"udp", false}, transport_case{"tcp", true}}) {
    SCOPED_TRACE(t.name);
    SOCKET sock = INVALID_SOCKET;
    sockaddr_in address = t.tcp ? tcp.address() : udp.address();
    rpc_client *client = t.tcp ? clnttcp_create(&address, program, 1, &sock, 0, 0)
                               : clntudp_create(&address, program, 1, ms(500), &sock);
    ASSERT_NE(client, nullptr);
    int32_t value = 3;
    EXPECT_EQ(clnt_call(client, 1, filter(xdr_int), nullptr, filter(xdr_int), &value, ms(2000)),
              RPC_STAT_CANT_ENCODE_ARGS);
    EXPECT_EQ(clnt_call(client, 1, filter(xdr_int), &value, filter(xdr_int), nullptr, ms(2000)),
              RPC_STAT_CANT_DECODE_RES);
    // the handle still works afterwards
    EXPECT_EQ(clnt_call(client, 1, filter(xdr_int), &value, filter(xdr_int), &value, ms(2000)), RPC_STAT_SUCCESS);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(clnt_freeres(client, filter(xdr_int), nullptr), 0);
    clnt_destroy(client);
  }
}

TEST(MessageFilters, NullObjectsAreRefusedInEveryDirection) {
  for (xdr_op op : {XDR_OP_ENCODE, XDR_OP_DECODE, XDR_OP_FREE}) {
    char buffer[64] = {};
    xdr_stream xs;
    xdrmem_create(&xs, buffer, sizeof buffer, op);
    EXPECT_EQ(xdr_opaque_auth(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_callhdr(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_replymsg(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_authunix_parms(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_pmap(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_pmaplist(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_rmtcall_args(&xs, nullptr), 0) << op;
    EXPECT_EQ(xdr_rmtcallres(&xs, nullptr), 0) << op;
  }
}

// The library's composite message filters, decoding into empty records
// from bytes cut after a part they allocate.
TEST(MessageFilters, FailedDecodesGiveBackWhatTheyAllocated) {
  xdrtest::heap_watch heap;
  auto decode = [](const bytes &wire, auto filter_fn, auto *object) {
    bytes copy = wire;
    xdr_stream xs;
    xdrmem_create(&xs, reinterpret_cast<char *>(copy.data()), static_cast<uint32_t>(copy.size()), XDR_OP_DECODE);
    return filter_fn(&xs, object);
  };

  // AUTH_UNIX parameters: the machine name decoded, the groups cut
  authsys_parms parms{};
  EXPECT_EQ(decode(words{}.u32(1).u32(4).u32(0x686f7374).u32(0).u32(0).u32(3).u32(1).data, xdr_authunix_parms, &parms),
            0);
  EXPECT_EQ(parms.machinename, nullptr);

  // a reply: the verifier's body decoded, the results missing
  rpc_msg reply{};
  int32_t result = 0;
  reply.reply.accepted.results.object = &result;
  reply.reply.accepted.results.filter = filter(xdr_int);
  EXPECT_EQ(decode(words{}.u32(9).u32(1).u32(0).u32(1).u32(4).u32(0x01020304).u32(0).data, xdr_replymsg, &reply), 0);
  EXPECT_EQ(reply.reply.accepted.verf.body, nullptr);

  // an indirect call's answer: the port word allocated, the results cut
  call_result answer{nullptr, 0, &result, filter(xdr_int)};
  EXPECT_EQ(decode(words{}.u32(2049).u32(4).data, xdr_rmtcallres, &answer), 0);
  EXPECT_EQ(answer.port_ptr, nullptr);

  EXPECT_GE(heap.taken(), 3);
  EXPECT_EQ(heap.live(), 0);
}

} // namespace
