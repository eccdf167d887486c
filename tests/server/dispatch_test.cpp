// The dispatch sequence and every reply, over both transports: the same
// calls, sent as a datagram and as a record, get the same answers.
#include "server_support.hpp"

#include <atomic>

#include "server/auth.hpp"
#include "server/tcp.hpp"

using namespace server_test;
using namespace tolvar::server;

namespace {

// One call and the reply it must get. When answered is false the fields after it are not looked
// at.
struct exchange {
  const char *name;
  call_spec call;
  bool answered;
  uint32_t stat, status;
  std::vector<uint32_t> rest;
};

std::vector<exchange> exchanges() {
  // Eight words, 32 bytes: stamp, name length, name, user, group, group count and two groups.
  // Keeping 28 bytes drops the last group but leaves the count at 2.
  const std::string alice = unix_body(77, "alic", 7, 8, {10, 20});
  std::string announced_more = alice.substr(0, 28); // announces two groups, holds one
  // The length is the second word, high byte first, so bytes 6 and 7 turn 255 into 256. The
  // padding byte after the 255 characters makes up the difference, so the body is still complete
  // and only the limit on the name can refuse it.
  std::string long_name = unix_body(1, std::string(255, 'n'), 1, 2, {});
  long_name[7] = char(0); // name length 256
  long_name[6] = char(1);
  // The program has versions 1 and 3, so a mismatch names that range even for version 2, which
  // lies inside it. The whoami answer lists user, group, group count, groups, name length and the
  // name's four bytes. 17 groups are one too many. The 401-byte credential uses a registered
  // flavor, which leaves its length as the only reason for the silence.
  return {
      {"success", {.xid = 11, .proc = proc_add, .args = {40, 2}}, true, MSG_ACCEPTED, SUCCESS, {42}},
      {"other version", {.vers = 3, .proc = proc_add, .args = {1, 2}}, true, MSG_ACCEPTED, SUCCESS, {3}},
      {"version between", {.vers = 2}, true, MSG_ACCEPTED, PROG_MISMATCH, {1, 3}},
      {"version above", {.vers = 9}, true, MSG_ACCEPTED, PROG_MISMATCH, {1, 3}},
      {"unknown program", {.prog = 0x20051998}, true, MSG_ACCEPTED, PROG_UNAVAIL, {}},
      {"unknown procedure", {.proc = 99}, true, MSG_ACCEPTED, PROC_UNAVAIL, {}},
      {"truncated arguments", {.proc = proc_add, .args = {5}}, true, MSG_ACCEPTED, GARBAGE_ARGS, {}},
      {"system error", {.proc = proc_syserr}, true, MSG_ACCEPTED, SYSTEM_ERR, {}},
      // all three refuse, and the reply that failed to encode never left
      {"null objects", {.xid = 12, .proc = proc_null_objects, .args = {5}}, true, MSG_ACCEPTED, SUCCESS, {0}},
      {"weak credential", {.proc = proc_whoami}, true, MSG_DENIED, AUTH_ERROR, {AUTH_TOOWEAK}},
      {"AUTH_UNIX caller",
       {.proc = proc_whoami, .flavor = AUTH_UNIX, .cred = alice},
       true,
       MSG_ACCEPTED,
       SUCCESS,
       {7, 8, 2, 10, 20, 4, 0x616c6963}},
      {"AUTH_UNIX shorter than announced",
       {.proc = proc_whoami, .flavor = AUTH_UNIX, .cred = announced_more},
       true,
       MSG_DENIED,
       AUTH_ERROR,
       {AUTH_BADCRED}},
      {"AUTH_UNIX name of 256", {.flavor = AUTH_UNIX, .cred = long_name}, true, MSG_DENIED, AUTH_ERROR, {AUTH_BADCRED}},
      {"AUTH_UNIX 17 groups",
       {.flavor = AUTH_UNIX, .cred = unix_body(1, "h", 0, 0, std::vector<int32_t>(17, 3))},
       true,
       MSG_DENIED,
       AUTH_ERROR,
       {AUTH_BADCRED}},
      {"AUTH_SHORT", {.flavor = AUTH_SHORT, .cred = "abcd"}, true, MSG_DENIED, AUTH_ERROR, {AUTH_REJECTEDCRED}},
      {"unregistered flavor", {.flavor = AUTH_DES}, true, MSG_DENIED, AUTH_ERROR, {AUTH_REJECTEDCRED}},
      {"registered flavor", {.proc = proc_add, .flavor = 9, .args = {2, 2}}, true, MSG_ACCEPTED, SUCCESS, {4}},
      {"registered flavor refuses", {.flavor = 9, .cred = "no"}, true, MSG_DENIED, AUTH_ERROR, {AUTH_FAILED}},
      {"credential of 401 bytes", {.flavor = 9, .cred = std::string(401, 'x')}, false, 0, 0, {}},
  };
}

// Ten words, 40 bytes: after the program come version 1, procedure 0, and an empty credential and
// verifier of flavor 0.
std::string raw_call(uint32_t xid, uint32_t mtype, uint32_t rpcvers) {
  std::string b;
  for (uint32_t w : {xid, mtype, rpcvers, prog, 1u, 0u, 0u, 0u, 0u, 0u}) put(b, w);
  return b;
}

// Input that is dropped without a reply.
std::vector<std::pair<const char *, std::string>> dropped() {
  // Without arguments the call ends in the verifier's length word, which is replaced by 401. The
  // 404 bytes are those 401 padded to a multiple of four, so only the limit is broken.
  std::string verifier_too_long = call({});
  verifier_too_long.resize(verifier_too_long.size() - 4);
  put(verifier_too_long, 401);
  verifier_too_long += std::string(404, 'v');
  return {
      {"a reply, not a call", raw_call(1, REPLY, 2)},
      {"RPC version 3", raw_call(2, CALL, 3)},
      {"header cut short", raw_call(3, CALL, 2).substr(0, 24)},
      {"verifier of 401 bytes", verifier_too_long},
  };
}

// The parameter picks the transport, true for TCP. Tests written against exchange_once need not
// know which one they run on.
struct Dispatch : testing::TestWithParam<bool> {
  bool tcp() const { return GetParam(); }
  // Sends one call and answers the reply, or "" when none came.
  std::string exchange_once(const std::string &message, int ms) {
    std::string bytes;
    if (!tcp()) {
      udp_peer peer;
      peer.send_to(udp_transport()->xp_local_port, message);
      return serve_and_receive(peer, &bytes, ms) ? bytes : "";
    }
    // A new connection for each call, so whatever a bad record does to its connection cannot
    // affect the next case.
    tcp_peer peer(tcp_transport()->xp_local_port);
    peer.send_raw(tcp_peer::record(message));
    return serve_and_receive(peer, &bytes, ms) ? bytes : "";
  }
};

TEST_P(Dispatch, EveryReplyOfTheSequence) {
  for (const exchange &e : exchanges()) {
    SCOPED_TRACE(e.name);
    // A case that expects silence has to wait its whole time out, so it gets the shorter one.
    std::string bytes = exchange_once(call(e.call), e.answered ? 2000 : 300);
    if (!e.answered) {
      EXPECT_EQ(bytes, "");
      continue;
    }
    reply r;
    ASSERT_TRUE(parse(bytes, &r)) << bytes.size();
    EXPECT_EQ(r.xid, e.call.xid);
    EXPECT_EQ(r.stat, e.stat);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.rest, e.rest);
  }
}

TEST_P(Dispatch, DenialsCarryTheNumberingTheProgramChose) {
  // the library's reasons by default; the standard ones after RPCControl 31
  for (const auto &[code, reason] : {std::pair{0, 105u}, std::pair{1, 5u}, std::pair{0, 105u}}) {
    ASSERT_EQ(RPCControl(31, code), 1);
    reply r;
    ASSERT_TRUE(parse(exchange_once(call({.proc = proc_whoami}), 2000), &r));
    EXPECT_EQ(r.stat, MSG_DENIED);
    EXPECT_EQ(r.status, AUTH_ERROR);
    EXPECT_EQ(r.rest, std::vector<uint32_t>{reason}) << code;
  }
}

TEST_P(Dispatch, MalformedCallsGetNoReplyAndTheServerGoesOn) {
  for (const auto &[name, bytes] : dropped()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exchange_once(bytes, 300), "");
  }
  // A good call after the bad ones shows that the server still answers on this transport.
  reply r;
  ASSERT_TRUE(parse(exchange_once(call({.xid = 5}), 2000), &r));
  EXPECT_EQ(r.status, SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Transports, Dispatch, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "tcp" : "udp"; });

TEST(Registry, ReRegisteringAPairReplacesItsRoutine) {
  static int calls = 0;
  // Answers with a system error, so the status alone tells which of the two routines ran.
  auto other = [](svc_request *, xprt_handle *xprt) {
    ++calls;
    svcerr_systemerr(xprt);
  };
  ASSERT_EQ(svc_register(nullptr, prog, 7, dispatch, 0), 1);
  ASSERT_EQ(svc_register(nullptr, prog, 7, other, 0), 1);
  udp_peer peer;
  std::string bytes;
  peer.send_to(udp_transport()->xp_local_port, call({.vers = 7}));
  ASSERT_TRUE(serve_and_receive(peer, &bytes));
  reply r;
  ASSERT_TRUE(parse(bytes, &r));
  EXPECT_EQ(r.status, SYSTEM_ERR);
  EXPECT_EQ(calls, 1);
  // One call removes the version although it was registered twice, since the second registration
  // replaced the first. It also brings the range back to 1 to 3, which the table of exchanges
  // relies on.
  svc_unregister(prog, 7);
  peer.send_to(udp_transport()->xp_local_port, call({.vers = 7}));
  ASSERT_TRUE(serve_and_receive(peer, &bytes));
  ASSERT_TRUE(parse(bytes, &r));
  EXPECT_EQ(r.status, PROG_MISMATCH);
  EXPECT_EQ(r.rest, (std::vector<uint32_t>{1, 3}));
}

// 0 means the handler was entered, 1 that the flavor already had one. The system flavors count as
// taken from the start, and 31 becomes taken through the first call here.
TEST(Authentication, RegistrationAnswers) {
  auto handler = [](svc_request *, rpc_msg *) { return AUTH_OK; };
  EXPECT_EQ(svc_auth_reg(AUTH_UNIX, handler), 1);
  EXPECT_EQ(svc_auth_reg(AUTH_SHORT, handler), 1);
  EXPECT_EQ(svc_auth_reg(9, handler), 1); // registered first by the test environment, which stays in charge
  EXPECT_EQ(svc_auth_reg(31, handler), 0);
  EXPECT_EQ(svc_auth_reg(31, handler), 1);
}

TEST(Authentication, ShortBodyIsReportedWithItsFigures) {
  unix_credential decoded;
  xprt_handle xprt{};
  svc_request request{};
  request.req_xprt = &xprt;
  // The handler decodes into storage the caller provides, so this has to be set before
  // authenticate() is called.
  request.req_decoded_cred = &decoded;
  std::string body = unix_body(77, "alic", 7, 8, {10, 20});
  rpc_msg message{};
  message.call.cred.flavor = AUTH_UNIX;
  message.call.cred.body = body.data();
  // The whole body. The 28 used further down cuts off the second group while the body still
  // announces two.
  message.call.cred.length = 32;
  EXPECT_EQ(authenticate(&request, &message), AUTH_OK);
  EXPECT_STREQ(decoded.parms.machinename, "alic");
  EXPECT_EQ(decoded.parms.gids_len, 2u);
  EXPECT_EQ(xprt.xp_reply_verf.flavor, AUTH_NONE);
  message.call.cred.length = 28;
  // Reports are turned on just for this call and off again after it, as the message itself is
  // under test.
  RPCControl(256, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(authenticate(&request, &message), AUTH_BADCRED);
  std::string shown = testing::internal::GetCapturedStdout();
  RPCControl(128, 0);
  // The three figures are the group count, the name length and the body length.
  EXPECT_NE(shown.find("Bad authentication data 2-4-28: Authentication failed"), std::string::npos) << shown;
}

} // namespace

namespace {

// Once a connection is open, serving a call on either transport must get by without the heap.
TEST(Dispatch, SteadyCallsAllocateNothing) {
  udp_peer peer;
  tcp_peer conn(tcp_transport()->xp_local_port);
  std::string bytes;
  // One call over each transport. The lambda returns nothing, as the ASSERT macros inside it
  // require; a failure there ends only that round.
  auto round = [&](uint32_t xid) {
    peer.send_to(udp_transport()->xp_local_port, call({.xid = xid, .proc = proc_add, .args = {xid, 1}}));
    ASSERT_TRUE(serve_and_receive(peer, &bytes));
    conn.send_raw(tcp_peer::record(call({.xid = xid, .proc = proc_add, .args = {xid, 1}})));
    ASSERT_TRUE(serve_and_receive(conn, &bytes));
  };
  round(1); // accepts the connection
  int allocations = 0;
  {
    // Both counters must exist for the whole loop and be read before the block ends, as they live
    // no longer than that.
    fail_nth<&tolvar::os::call_table::calloc> callocs(0); // 0: counts, fails none
    fail_nth<&tolvar::os::call_table::malloc> mallocs(0);
    // 48 rounds, 96 calls in all, so even an allocation made only now and then would show up in
    // the sum.
    for (uint32_t xid = 2; xid < 50; ++xid) round(xid);
    allocations = callocs.calls() + mallocs.calls();
  }
  EXPECT_EQ(allocations, 0);
}

} // namespace
