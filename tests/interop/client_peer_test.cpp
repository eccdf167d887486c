// Client handles against the libtirpc peer server: creation from every host
// form, every reply status, AUTH_UNIX, retransmission, a connection that
// closes, and batching, with the traffic dissected by tshark.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "interop/interop.hpp"
#include "interop/peer_filters.hpp"
#include "platform/os.hpp"
#include "tolvar/rpc.h"

namespace {

namespace os = tolvar::os;

using namespace peer_filters;

// Reply of PEER_PROC_WHOAMI. The zero and null defaults matter: xdr_whoami fills nothing past
// flavor unless it is 1, and null pointers make the decoder allocate the name and the group list.
struct whoami {
  int32_t flavor = 0;
  uint32_t stamp = 0;
  char *machine = nullptr;
  uint32_t uid = 0, gid = 0, gids_len = 0;
  uint32_t *gids = nullptr;
};
// Serves both decoding and clnt_freeres. Flavor comes first because only flavor 1 (AUTH_UNIX) is
// followed by the other fields, in this order on the wire. On the freeing pass the flavor still
// held in w picks the same path, so machine and gids are released.
int32_t xdr_whoami(xdr_stream *x, whoami *w) {
  if (!xdr_int(x, &w->flavor)) return 0;
  if (w->flavor != 1) return 1;
  return xdr_u_int(x, &w->stamp) && xdr_string(x, &w->machine, PEER_MACHINE_MAX) && xdr_u_int(x, &w->uid) &&
         xdr_u_int(x, &w->gid) &&
         xdr_array(x, reinterpret_cast<char **>(&w->gids), &w->gids_len, PEER_GIDS_MAX, 4, filter(xdr_u_int));
}

// Ties RPCInit and RPCExit to a scope, so the library is closed even when a fatal assertion leaves
// a test early.
struct started {
  started() { RPCInit(nullptr); }
  ~started() { RPCExit(); }
};

// Each test gets its own peer server, so the peer's call counts start afresh; the batch test
// relies on that when it expects exactly 3. Members are destroyed in reverse order: the peer is
// stopped first, then the library is closed.
class ClientPeer : public ::testing::Test {
protected:
  // A skip or a fatal failure here keeps the test body from running. Once start_peer_server
  // succeeds, rpcbind lists both versions over both transports, so a test may create clients at
  // once.
  void SetUp() override {
    if (!interop::enabled()) GTEST_SKIP() << "interop tests need the namespace runner";
    peer = interop::start_peer_server();
    ASSERT_GT(peer.pid(), 0);
  }
  // A failed call leaves sum at its preset 0, so callers must look at status before they trust the
  // answer.
  int32_t add(rpc_client *c, int32_t a, int32_t b, rpc_status *status) {
    add_args args{a, b};
    int32_t sum = 0;
    *status = clnt_call(c, PEER_PROC_ADD, filter(xdr_add_args), &args, filter(xdr_int), &sum, timeval{5, 0});
    return sum;
  }
  // Asks the peer how often it has served a procedure. The question is itself a PEER_PROC_COUNT
  // call and so leaves the count of PEER_PROC_ADD alone. A failure is recorded without ending the
  // test, and 0 comes back.
  uint32_t count_of(rpc_client *c, uint32_t procedure) {
    uint32_t n = 0;
    EXPECT_EQ(clnt_call(c, PEER_PROC_COUNT, filter(xdr_u_int), &procedure, filter(xdr_u_int), &n, timeval{5, 0}),
              RPC_STAT_SUCCESS);
    return n;
  }
  started library;
  interop::process peer;
};

TEST_F(ClientPeer, CreateByNameDottedAndFiveNumberForms) {
  interop::capture cap;
  for (const char *proto : {"udp", "tcp"}) {
    unsigned port = interop::rpcbind_port(PEER_PROGRAM, 1, proto);
    ASSERT_NE(port, 0u);
    const std::string hosts[] = {interop::host_name(), interop::host_address(),
                                 std::string(interop::host_address()) + "." + std::to_string(port), "127.0.0.1"};
    for (const std::string &host : hosts) {
      SCOPED_TRACE(host + " " + proto);
      rpc_client *c = clnt_create(host.c_str(), PEER_PROGRAM, 1, proto);
      ASSERT_NE(c, nullptr) << clnt_spcreateerror("");
      sockaddr_in server;
      clnt_control(c, CLNT_GET_SERVER_ADDR, &server);
      // The port that rpcinfo reported is the reference, so each host form must lead to the same
      // server socket.
      EXPECT_EQ(os::ntohs(server.sin_port), port);
      rpc_status status;
      EXPECT_EQ(add(c, 40, 2, &status), 42);
      EXPECT_EQ(status, RPC_STAT_SUCCESS);
      char text[] = "hello, peer";
      // The text filter works on the address of a char pointer. A null out makes decoding allocate
      // the reply, which clnt_freeres gives back while the client still exists.
      char *in = text, *out = nullptr;
      EXPECT_EQ(clnt_call(c, PEER_PROC_ECHO, filter(xdr_text), &in, filter(xdr_text), &out, timeval{5, 0}),
                RPC_STAT_SUCCESS);
      EXPECT_STREQ(out, text);
      clnt_freeres(c, filter(xdr_text), &out);
      clnt_destroy(c);
    }
  }
  std::string report;
  EXPECT_TRUE(cap.verify("", &report)) << report;
}

// An authentication flavor the peer does not know.
int32_t marshal_unknown(auth_handle *, xdr_stream *x) {
  // Credential and verifier as four raw words: flavor 77 with length 0, then flavor 0 with length
  // 0. put_bytes does no conversion, hence the htonl.
  uint32_t words[4] = {os::htonl(77), 0, 0, 0};
  return x->ops->put_bytes(x, reinterpret_cast<const char *>(words), sizeof words);
}
int32_t validate_any(auth_handle *, opaque_auth *) { return 1; }
int32_t refresh_never(auth_handle *) { return 0; }
void nothing(auth_handle *) {}
// Refresh answers 0, meaning that no better credential can be had, so a rejection reaches the
// caller instead of leading to another try.
const auth_ops unknown_ops = {nothing, marshal_unknown, validate_any, refresh_never, nothing};

TEST_F(ClientPeer, EveryReplyStatus) {
  for (const char *proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    unsigned port = interop::rpcbind_port(PEER_PROGRAM, 1, proto);
    // The five-number form skips the rpcbind lookup, so a client can be made for a version or
    // program that the peer never registered.
    const std::string direct = std::string("127.0.0.1.") + std::to_string(port);
    rpc_client *c = clnt_create("127.0.0.1", PEER_PROGRAM, 1, proto);
    ASSERT_NE(c, nullptr);
    rpc_error e;
    EXPECT_EQ(clnt_call(c, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr, timeval{5, 0}),
              RPC_STAT_SUCCESS);
    EXPECT_EQ(clnt_call(c, PEER_PROC_SYSERR, filter(xdr_void), nullptr, filter(xdr_void), nullptr, timeval{5, 0}),
              RPC_STAT_SYSTEM_ERROR);
    EXPECT_EQ(clnt_call(c, 99, filter(xdr_void), nullptr, filter(xdr_void), nullptr, timeval{5, 0}),
              RPC_STAT_PROC_UNAVAIL);
    // a string longer than the peer takes
    uint32_t too_long = PEER_STRING_MAX + 1;
    char *none_back = nullptr;
    // Encoding with xdr_u_int sends just the length word of a string and none of its bytes; the
    // length alone must make the peer refuse the arguments.
    EXPECT_EQ(clnt_call(c, PEER_PROC_ECHO, filter(xdr_u_int), &too_long, filter(xdr_text), &none_back, timeval{5, 0}),
              RPC_STAT_CANT_DECODE_ARGS);
    auth_handle unknown{};
    unknown.ops = &unknown_ops;
    auth_handle *none = c->auth;
    c->auth = &unknown;
    EXPECT_EQ(clnt_call(c, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr, timeval{5, 0}),
              RPC_STAT_AUTH_ERROR);
    clnt_geterr(c, &e);
    EXPECT_NE(e.why, 0) << "the peer's reason, in the protocol's own numbering";
    // The unknown handle is a local of this loop pass, so the client must have its own handle back
    // before it is destroyed.
    c->auth = none;
    clnt_destroy(c);

    // version 3 is not served: the peer names the versions it has
    c = clnt_create(direct.c_str(), PEER_PROGRAM, 3, proto);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(clnt_call(c, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr, timeval{5, 0}),
              RPC_STAT_PROG_VERS_MISMATCH);
    clnt_geterr(c, &e);
    EXPECT_EQ(e.low_version, PEER_VERSION_LOW);
    EXPECT_EQ(e.high_version, PEER_VERSION_HIGH);
    std::string text = clnt_sperror(c, "v3");
    EXPECT_EQ(text, "v3: Program/version mismatch; low version = 1, high version = 2");
    clnt_destroy(c);

    c = clnt_create(direct.c_str(), PEER_PROGRAM + 1, 1, proto);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(clnt_call(c, PEER_PROC_NULL, filter(xdr_void), nullptr, filter(xdr_void), nullptr, timeval{5, 0}),
              RPC_STAT_PROG_UNAVAIL);
    clnt_destroy(c);
  }
}

TEST_F(ClientPeer, StandardDenialReasonsReadAsTheLibrarysOwn) {
  started library;
  for (const char *proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    rpc_client *c = clnt_create("127.0.0.1", PEER_PROGRAM, 1, proto);
    ASSERT_NE(c, nullptr);
    // The peer denies each call with the reason it is given. Reason 5, for example, must come back
    // as why 105 and s2 5, with a text that does not call it unknown.
    for (uint32_t reason = 1; reason <= 7; ++reason) {
      EXPECT_EQ(clnt_call(c, PEER_PROC_DENY, filter(xdr_u_int), &reason, filter(xdr_void), nullptr, timeval{5, 0}),
                RPC_STAT_AUTH_ERROR);
      rpc_error error;
      clnt_geterr(c, &error);
      EXPECT_EQ(error.why, int32_t(100 + reason)) << reason;
      EXPECT_EQ(error.s2, int32_t(reason)) << "the number as sent";
      const std::string text = clnt_sperror(c, "deny");
      EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
    }
    // Reads the error left by the last pass, reason 7, so this check depends on where the loop
    // ends.
    EXPECT_NE(std::string(clnt_sperror(c, "")).find("Failed (unspecified error)"), std::string::npos);
    clnt_destroy(c);
  }
}

TEST_F(ClientPeer, AuthUnixIsAcceptedAsSent) {
  for (const char *proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    rpc_client *c = clnt_create(interop::host_name().c_str(), PEER_PROGRAM, 2, proto);
    ASSERT_NE(c, nullptr);
    auth_handle *unix_auth = authunix_create_default();
    ASSERT_NE(unix_auth, nullptr);
    c->auth = unix_auth;
    whoami w;
    ASSERT_EQ(clnt_call(c, PEER_PROC_WHOAMI, filter(xdr_void), nullptr, filter(xdr_whoami), &w, timeval{5, 0}),
              RPC_STAT_SUCCESS);
    EXPECT_EQ(w.flavor, 1);
    // With any flavor but 1 machine stays null, and a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(std::string(w.machine ? w.machine : ""), interop::host_name());
    uint32_t uid, gid, groups[16];
    int count = 0;
    if (os::unix_identity(&uid, &gid, groups, &count, 16)) {
      EXPECT_EQ(w.uid, uid);
      EXPECT_EQ(w.gid, gid);
      // Fatal on purpose: the loop below indexes the decoded groups by the local count.
      ASSERT_EQ(w.gids_len, static_cast<uint32_t>(count));
      for (int i = 0; i < count; ++i) EXPECT_EQ(w.gids[i], groups[i]);
    }
    clnt_freeres(c, filter(xdr_whoami), &w);
    // The test owns the handles it creates. The client still points at this one after the destroy,
    // so no call may go out until c->auth is replaced.
    unix_auth->ops->destroy(unix_auth);

    const int32_t mine[] = {10, 20};
    unix_auth = authunix_create("mach", 7, 8, 2, mine);
    c->auth = unix_auth;
    whoami v;
    ASSERT_EQ(clnt_call(c, PEER_PROC_WHOAMI, filter(xdr_void), nullptr, filter(xdr_whoami), &v, timeval{5, 0}),
              RPC_STAT_SUCCESS);
    EXPECT_STREQ(v.machine, "mach");
    EXPECT_EQ(v.uid, 7u);
    EXPECT_EQ(v.gid, 8u);
    ASSERT_EQ(v.gids_len, 2u);
    EXPECT_EQ(v.gids[1], 20u);
    clnt_freeres(c, filter(xdr_whoami), &v);
    unix_auth->ops->destroy(unix_auth);
    // Gives the client a live handle again before it is destroyed, in place of the one just freed.
    c->auth = authnone_create();
    clnt_destroy(c);
  }
}

TEST_F(ClientPeer, UdpRetransmitsToASilentPeer) {
  rpc_client *c = clnt_create(interop::host_address(), PEER_PROGRAM, 1, "udp");
  ASSERT_NE(c, nullptr);
  const uint32_t before = count_of(c, PEER_PROC_ADD);
  // Copies leave at about 0, 0.2, 0.4, 0.6 and 0.8 s, and the call gives up at 1 s: five in all.
  // CLNT_SET_TIMEOUT overrides the 5 s that add passes, which would allow many more.
  timeval retry{0, 200000}, total{1, 0};
  clnt_control(c, CLNT_SET_RETRY_TIMEOUT, &retry);
  clnt_control(c, CLNT_SET_TIMEOUT, &total);
  // A stopped process keeps its socket, so the kernel goes on queueing datagrams that nobody
  // answers.
  ASSERT_TRUE(peer.signal(SIGSTOP));
  rpc_status status;
  add(c, 1, 2, &status);
  EXPECT_EQ(status, RPC_STAT_TIMED_OUT);
  ASSERT_TRUE(peer.signal(SIGCONT));
  // the peer now serves the five queued copies, one by one
  timeval longer{10, 0};
  clnt_control(c, CLNT_SET_TIMEOUT, &longer);
  // The count request queues behind the copies on the same socket, so they are served before it is
  // answered. Late replies to the timed-out call carry another xid and are not taken for the
  // count.
  EXPECT_EQ(count_of(c, PEER_PROC_ADD) - before, 5u);
  clnt_destroy(c);
}

TEST_F(ClientPeer, TcpPeerClosingTheConnection) {
  rpc_client *c = clnt_create(interop::host_address(), PEER_PROGRAM, 1, "tcp");
  ASSERT_NE(c, nullptr);
  // The kill lands 300 ms into a 5 s delay, while the client waits for its reply. The call's own
  // limit of 10 s is longer than both, so a time-out cannot be mistaken for the closed connection.
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.signal(SIGKILL);
  });
  uint32_t ms = 5000, echoed = 0;
  rpc_status status = clnt_call(c, PEER_PROC_DELAY, filter(xdr_u_int), &ms, filter(xdr_u_int), &echoed, timeval{10, 0});
  // Joined before any assertion that could return, since destroying a joinable thread ends the
  // program.
  killer.join();
  EXPECT_EQ(status, RPC_STAT_CANT_RECV);
  rpc_error e;
  clnt_geterr(c, &e);
  EXPECT_EQ(e.error_number, os::WSAECONNRESET);
  clnt_destroy(c);
}

TEST_F(ClientPeer, TcpBatchLeavesInOneFlush) {
  unsigned port = interop::rpcbind_port(PEER_PROGRAM, 1, "tcp");
  // Limited to the peer's port, which leaves the rpcbind lookup made by clnt_create out of the
  // packet count.
  interop::capture cap("tcp port " + std::to_string(port));
  rpc_client *c = clnt_create(interop::host_address(), PEER_PROGRAM, 1, "tcp");
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 3; ++i) {
    add_args args{i, i};
    // No result filter and a zero timeout make this a batched call: it stays in the send buffer
    // and success means only that it was queued.
    EXPECT_EQ(clnt_call(c, PEER_PROC_ADD, filter(xdr_add_args), &args, nullptr, nullptr, timeval{0, 0}),
              RPC_STAT_SUCCESS);
  }
  // This call waits for a reply, so it flushes the buffer with the three queued calls ahead of it.
  // The peer has served those by the time it answers.
  EXPECT_EQ(count_of(c, PEER_PROC_ADD), 3u);
  clnt_destroy(c);
  std::string report;
  EXPECT_TRUE(cap.verify("", &report)) << report;
  // one segment carries all four calls
  auto xids = cap.fields("rpc.xid", "rpc.msgtyp == 0");
  // One string per packet, so a size of 1 means a single packet held calls. tshark joins repeated
  // values with commas, and four xids have three commas between them.
  ASSERT_EQ(xids.size(), 1u) << cap.summary();
  EXPECT_EQ(std::count(xids[0].begin(), xids[0].end(), ','), 3) << xids[0];
}

} // namespace
