// Every kind of reply a server can send, through both transports: the
// status and detail it must end in, and nothing lost or leaked on the way.
#include <string>

#include "client_test.hpp"
#include "fake_peer.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;

namespace {

constexpr uint32_t program = 0x20000099u;
constexpr uint32_t version = 1;

// Bodies leave out the xid because it differs from call to call; the peer copies it from the call
// it answers.
struct reply_case {
  const char *name;
  bytes body;        // the reply after its xid
  rpc_status udp;    // what a UDP call ends in
  rpc_status tcp;    // what a TCP call ends in (an unreadable reply is skipped there)
  int32_t first = 0; // detail words, when the status carries them
  int32_t second = 0;
  int32_t result = 0; // decoded result of a success
};

words w() { return words{}; }

// After the leading 1 for a reply, 0 means accepted and is followed by verifier flavor, length,
// body and accept status; 1 means denied and is followed by the reject status. A TCP client passes
// over a record whose header it cannot decode, and as no better one follows, those rows time out.
std::vector<reply_case> cases() {
  const rpc_status skipped = RPC_STAT_TIMED_OUT;
  // In the second row the verifier length 8 covers the words 7 and 9, so the status is the 0 after
  // them and the result 43. A verifier may have at most 400 bytes, hence 401 for the one too long.
  // Missing results fail alike on both transports because the header before them is complete.
  return {
      {"success", w().u32(1).u32(0).u32(0).u32(0).u32(0).u32(42).data, RPC_STAT_SUCCESS, RPC_STAT_SUCCESS, 0, 0, 42},
      {"success with verifier body", w().u32(1).u32(0).u32(2).u32(8).u32(7).u32(9).u32(0).u32(43).data,
       RPC_STAT_SUCCESS, RPC_STAT_SUCCESS, 0, 0, 43},
      {"prog unavail", w().u32(1).u32(0).u32(0).u32(0).u32(1).data, RPC_STAT_PROG_UNAVAIL, RPC_STAT_PROG_UNAVAIL},
      {"prog mismatch", w().u32(1).u32(0).u32(0).u32(0).u32(2).u32(1).u32(3).data, RPC_STAT_PROG_VERS_MISMATCH,
       RPC_STAT_PROG_VERS_MISMATCH, 1, 3},
      {"proc unavail", w().u32(1).u32(0).u32(0).u32(0).u32(3).data, RPC_STAT_PROC_UNAVAIL, RPC_STAT_PROC_UNAVAIL},
      {"garbage args", w().u32(1).u32(0).u32(0).u32(0).u32(4).data, RPC_STAT_CANT_DECODE_ARGS,
       RPC_STAT_CANT_DECODE_ARGS},
      {"system error", w().u32(1).u32(0).u32(0).u32(0).u32(5).data, RPC_STAT_SYSTEM_ERROR, RPC_STAT_SYSTEM_ERROR},
      {"unknown accept_stat", w().u32(1).u32(0).u32(0).u32(0).u32(7).data, RPC_STAT_FAILED, RPC_STAT_FAILED, 0, 7},
      {"rpc mismatch", w().u32(1).u32(1).u32(0).u32(2).u32(2).data, RPC_STAT_VERS_MISMATCH, RPC_STAT_VERS_MISMATCH, 2,
       2},
      {"auth error", w().u32(1).u32(1).u32(1).u32(102).data, RPC_STAT_AUTH_ERROR, RPC_STAT_AUTH_ERROR, 102},
      {"unknown reject_stat", w().u32(1).u32(1).u32(2).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"unknown reply_stat", w().u32(1).u32(5).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"a call, not a reply", w().u32(0).u32(0).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"truncated header", w().u32(1).u32(0).u32(0).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"truncated mismatch", w().u32(1).u32(0).u32(0).u32(0).u32(2).u32(1).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"verifier too long", w().u32(1).u32(0).u32(1).u32(401).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"verifier cut short", w().u32(1).u32(0).u32(1).u32(8).u32(5).data, RPC_STAT_CANT_DECODE_RES, skipped},
      {"results missing", w().u32(1).u32(0).u32(0).u32(0).u32(0).data, RPC_STAT_CANT_DECODE_RES,
       RPC_STAT_CANT_DECODE_RES},
  };
}

enum class transport { udp, tcp };

// Every case runs once per transport, on a fresh peer and client, so a reply that upsets one
// connection cannot affect the next case.
class Replies : public library, public ::testing::WithParamInterface<transport> {
protected:
  // Calls ADD on a peer that answers every call with the case's reply.
  void check(const reply_case &c) {
    SCOPED_TRACE(c.name);
    rpc_client *client = nullptr;
    SOCKET sock = INVALID_SOCKET;
    // Only the one for the current transport is created. Both are declared outside the branches so
    // that the peer outlives the client, which is destroyed at the end of the check.
    std::unique_ptr<fake::udp_server> udp;
    std::unique_ptr<fake::tcp_server> tcp;
    if (GetParam() == transport::udp) {
      udp = std::make_unique<fake::udp_server>(
          [&](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{fake::reply_to(call, c.body)}; });
      sockaddr_in a = udp->address();
      // The 100 ms retry is shorter than the 300 ms the call allows, so a lost datagram can be
      // sent again; the peer answers each copy alike.
      client = clntudp_create(&a, program, version, ms(100), &sock);
    } else {
      tcp = std::make_unique<fake::tcp_server>(
          [&](const bytes &call) { return fake::tcp_server::answer{{fake::reply_to(call, c.body)}}; });
      sockaddr_in a = tcp->address();
      client = clnttcp_create(&a, program, version, &sock, 0, 0);
    }
    ASSERT_NE(client, nullptr);
    pair args{40, 2};
    int32_t result = 0;
    // The 300 ms is also what each skipped TCP row costs, since such a call ends only when its
    // time is up.
    rpc_status status = clnt_call(client, 2, filter(xdr_pair), &args, filter(xdr_int), &result, ms(300));
    rpc_status expected = GetParam() == transport::udp ? c.udp : c.tcp;
    EXPECT_EQ(status, expected);
    // The handle must report the same status the call returned, failures included.
    rpc_error error;
    clnt_geterr(client, &error);
    EXPECT_EQ(error.status, expected);
    if (expected == RPC_STAT_SUCCESS) {
      EXPECT_EQ(result, c.result);
    }
    // The detail fields are compared only under a status that carries them. The program mismatch
    // row, for example, must give low 1 and high 3.
    if (expected == RPC_STAT_PROG_VERS_MISMATCH || expected == RPC_STAT_VERS_MISMATCH) {
      EXPECT_EQ(error.low_version, static_cast<uint32_t>(c.first));
      EXPECT_EQ(error.high_version, static_cast<uint32_t>(c.second));
    }
    if (expected == RPC_STAT_AUTH_ERROR) {
      EXPECT_EQ(error.why, c.first);
    }
    // An accept status outside the known ones is passed on as it came: the row with 7 must give s1
    // 0 and s2 7.
    if (expected == RPC_STAT_FAILED) {
      EXPECT_EQ(error.s1, c.first);
      EXPECT_EQ(error.s2, c.second);
    }
    clnt_destroy(client);
  }
};

TEST_P(Replies, EndInTheirStatus) {
  // An ASSERT inside check leaves only that function, so one broken case does not keep the later
  // ones from running.
  for (const reply_case &c : cases()) check(c);
}

// The lambda supplies the test name suffix, which must be unique and made of characters that a
// test name allows.
INSTANTIATE_TEST_SUITE_P(Transports, Replies, ::testing::Values(transport::udp, transport::tcp),
                         [](const auto &info) { return info.param == transport::udp ? "udp" : "tcp"; });

} // namespace
