// Our server among real peers: registered with rpcbind, listed and called by
// rpcinfo, called by the libtirpc peer client over both transports with both
// credential flavors, and by our own client.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "interop/interop.hpp"
#include "interop/peer_filters.hpp"
#include "platform/os.hpp"
#include "tolvar/rpc.h"

namespace {

namespace os = tolvar::os;

// Our server speaks the peer's protocol under a program number of its own,
// so that it never meets the libtirpc peer server in rpcbind's table.
constexpr uint32_t our_program = PEER_PROGRAM + 0x100;

using namespace peer_filters;

// What the dispatch routine saw of the last AUTH_UNIX caller.
std::mutex seen_lock;
// Written by dispatch on the server's thread and read by the test's thread, both under seen_lock.
// The values are not reset between tests, so a check has to follow a whoami call of its own.
std::string seen_machine;
int32_t seen_uid = -1, seen_gid = -1;
std::vector<int32_t> seen_gids;

// Gets the request itself as its data pointer, so no static is needed to pass it. The layout
// matches the libtirpc peer's: xdr_array writes the count and then the elements, just as the peer
// does by hand. Flavors other than AUTH_UNIX end after the flavor word.
int32_t xdr_whoami(xdr_stream *x, svc_request *request) {
  int32_t flavor = request->req_cred.flavor;
  if (!xdr_int(x, &flavor)) return 0;
  if (flavor != AUTH_UNIX) return 1;
  auto *who = static_cast<authsys_parms *>(request->req_decoded_cred);
  return xdr_u_int(x, &who->stamp) && xdr_string(x, &who->machinename, PEER_MACHINE_MAX) && xdr_int(x, &who->uid) &&
         xdr_int(x, &who->gid) &&
         xdr_array(x, reinterpret_cast<char **>(&who->gids), &who->gids_len, PEER_GIDS_MAX, 4, filter(xdr_int));
}

// Runs on the thread that svc_run occupies. The peer's delay and count procedures are not served
// here and fall to the default case.
void dispatch(svc_request *request, xprt_handle *xprt) {
  switch (request->req_procedure) {
  case PEER_PROC_NULL:
    svc_sendreply(xprt, filter(xdr_void), nullptr);
    break;
  case PEER_PROC_ECHO: {
    char *text = nullptr;
    if (!svc_getargs(xprt, filter(xdr_text), &text)) {
      svcerr_decode(xprt);
    } else {
      svc_sendreply(xprt, filter(xdr_text), &text);
    }
    // Reached on both paths, so whatever a failed decode had already allocated is released too.
    svc_freeargs(xprt, filter(xdr_text), &text);
    break;
  }
  case PEER_PROC_ADD: {
    add_args args;
    if (!svc_getargs(xprt, filter(xdr_add_args), &args)) {
      svcerr_decode(xprt);
      break;
    }
    // The unsigned sum wraps without undefined behaviour; -5 + 3 is 4294967291 + 3 = 4294967294,
    // which converts to -2.
    int32_t sum = int32_t(uint32_t(args.a) + uint32_t(args.b));
    svc_sendreply(xprt, filter(xdr_int), &sum);
    break;
  }
  case PEER_PROC_SYSERR:
    svcerr_systemerr(xprt);
    break;
  case PEER_PROC_DENY: {
    uint32_t reason = 0;
    if (!svc_getargs(xprt, filter(xdr_u_int), &reason)) {
      svcerr_decode(xprt);
      break;
    }
    // Passed on as received, without a range check; the denial test relies on its reasons reaching
    // the library unchanged.
    svcerr_auth(xprt, auth_stat(reason));
    break;
  }
  case PEER_PROC_WHOAMI:
    // The decoded credential has the authsys_parms layout only for this flavor, so the cast must
    // stay behind the check.
    if (request->req_cred.flavor == AUTH_UNIX) {
      auto *who = static_cast<authsys_parms *>(request->req_decoded_cred);
      std::lock_guard<std::mutex> hold(seen_lock);
      seen_machine = who->machinename;
      seen_uid = who->uid;
      seen_gid = who->gid;
      seen_gids.assign(who->gids, who->gids + who->gids_len);
    }
    // Sent after the values are stored and the lock is released: a client that has its answer can
    // rely on them being there, and the lock is not held while the reply goes out.
    svc_sendreply(xprt, filter(xdr_whoami), request);
    break;
  default:
    svcerr_noproc(xprt);
  }
}

// Our server, registered over UDP and TCP for versions 1 and 2, served by
// svc_run on a thread of its own until the suite ends.
struct OurServer : testing::Test {
  // Static because one server is shared by the whole suite; gtest makes a new fixture object for
  // each test.
  static inline xprt_handle *udp = nullptr;
  static inline xprt_handle *tcp = nullptr;
  static inline HANDLE thread = nullptr;

  static void SetUpTestSuite() {
    // Leaves the thread handle null, which TearDownTestSuite takes as the sign that there is
    // nothing to stop.
    if (!interop::enabled()) return;
    ASSERT_EQ(RPCInit(nullptr), 1);
    udp = svcudp_create(INVALID_SOCKET);
    tcp = svctcp_create(INVALID_SOCKET, 0, 0);
    ASSERT_TRUE(udp && tcp);
    for (uint32_t vers : {1u, 2u}) {
      ASSERT_EQ(svc_register(udp, our_program, vers, dispatch, IPPROTO_UDP), 1);
      ASSERT_EQ(svc_register(tcp, our_program, vers, dispatch, IPPROTO_TCP), 1);
    }
    // Started last, once both versions are registered on both transports, so the loop has its full
    // table from the first call.
    thread = svc_mt_server_run(svc_run);
    ASSERT_NE(thread, nullptr);
  }
  static void TearDownTestSuite() {
    if (!thread) return;
    svc_mt_interrupt(0);
    // Interrupting only asks the loop to stop, so this polls for up to 3 s (300 times 10 ms)
    // before the handles and transports that the loop uses are released.
    for (int i = 0; i < 300 && svc_mt_check_status() == 0; ++i) os::Sleep(10);
    os::CloseHandle(thread);
    thread = nullptr;
    // Registrations go before the transports they refer to, and RPCExit comes last because all of
    // these are library calls.
    svc_unregister(our_program, 1);
    svc_unregister(our_program, 2);
    svc_destroy(udp);
    svc_destroy(tcp);
    RPCExit();
  }
  void SetUp() override { INTEROP_REQUIRED(); }

  // Puts the host address and program number before the arguments, which start with version,
  // protocol and procedure. The client's exit status is dropped: tests judge its output, where an
  // ERROR line is often the expected result.
  static std::string peer(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {interop::host_address(), std::to_string(our_program)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    interop::run_peer_client(argv, &out);
    return out;
  }
};

TEST_F(OurServer, ListedByRpcbindAndAnsweringRpcinfo) {
  for (const char *proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    // Both versions share one transport per protocol, so rpcbind must give the same port for each.
    uint16_t port = std::string(proto) == "udp" ? udp->xp_local_port : tcp->xp_local_port;
    EXPECT_EQ(interop::rpcbind_port(our_program, 1, proto), port);
    EXPECT_EQ(interop::rpcbind_port(our_program, 2, proto), port);
    std::string out;
    for (const char *vers : {"1", "2"}) {
      // The first letter of the protocol forms the option, giving -u for udp and -t for tcp.
      std::string command =
          std::string("rpcinfo -") + proto[0] + " 127.0.0.1 " + std::to_string(our_program) + " " + vers;
      EXPECT_EQ(interop::run_command(command, &out), 0) << out;
      EXPECT_NE(out.find("ready and waiting"), std::string::npos) << out;
    }
  }
}

TEST_F(OurServer, AnswersTheLibtirpcClient) {
  // The status numbers are those of the ONC RPC client: 9 is a version mismatch, 10 an unknown
  // procedure, 11 undecodable arguments and 12 a system error. The raw cases send a single
  // four-byte word, too little for procedure 2's arguments.
  struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"1", "udp", "add", "40", "2"}, "OK result=42"},
      {{"2", "tcp", "add", "-5", "3"}, "OK result=-2"},
      {{"1", "tcp", "echo", "hello there"}, "OK result=hello there"},
      {{"1", "udp", "echo", "hi", "--auth", "unix"}, "OK result=hi"},
      {{"2", "tcp", "add", "1", "1", "--auth", "unix"}, "OK result=2"},
      {{"1", "udp", "null"}, "OK"},
      {{"1", "udp", "syserr"}, "ERROR stage=call status=12"},
      {{"3", "udp", "null"}, "ERROR stage=call status=9 low=1 high=2"},
      {{"3", "tcp", "null"}, "ERROR stage=call status=9 low=1 high=2"},
      {{"1", "tcp", "9"}, "ERROR stage=call status=10"},
      {{"1", "udp", "2", "--raw", "00000001"}, "ERROR stage=call status=11"},
      {{"1", "tcp", "2", "--raw", "00000001"}, "ERROR stage=call status=11"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[2]);
    std::string out = peer(c.args);
    // Only the start is compared, so further details the client prints after the expected text do
    // not matter.
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected) << out;
  }
}

TEST_F(OurServer, DenialsInTheLibrarysOrTheStandardNumbering) {
  // the dispatch routine denies with the library's reasons, 101 to 107; a
  // libtirpc client sees those numbers, or 1 to 7 after RPCControl 31
  for (int32_t standard : {0, 1}) {
    // The setting belongs to the library, not to this test, so it is put back to 0 at the end for
    // the tests that follow.
    ASSERT_EQ(RPCControl(31, standard), 1);
    for (uint32_t reason = 101; reason <= 107; ++reason) {
      // Eight hex digits and the terminating null; reason 101 becomes 00000065, one XDR word.
      char raw[9];
      std::snprintf(raw, sizeof raw, "%08x", reason);
      for (const char *proto : {"udp", "tcp"}) {
        SCOPED_TRACE(std::string(proto) + " " + std::to_string(reason));
        std::string out = peer({"1", proto, std::to_string(PEER_PROC_DENY), "--raw", raw});
        // The closing space matters: without it, an expected why=1 would also match a reply of
        // why=101.
        const std::string expected =
            "ERROR stage=call status=7 why=" + std::to_string(standard ? reason - 100 : reason) + " ";
        EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
      }
    }
  }
  RPCControl(31, 0);
}

// Gives the port directly, because rpcbind has no mapping for this program and the lookup would
// fail before our server was ever asked.
TEST_F(OurServer, UnknownProgramIsProgUnavail) {
  for (const char *proto : {"udp", "tcp"}) {
    std::string out;
    interop::run_peer_client({interop::host_address(), std::to_string(our_program + 1), "1", proto, "null", "--port",
                              std::to_string(std::string(proto) == "udp" ? udp->xp_local_port : tcp->xp_local_port)},
                             &out);
    // The expected text is 26 characters long, including the space that ends the status number.
    EXPECT_EQ(out.substr(0, 26), "ERROR stage=call status=8 ") << out;
  }
}

// Checks the credential from both ends: the text the client decoded from the reply, and the values
// dispatch stored.
TEST_F(OurServer, DispatchSeesTheAuthUnixCaller) {
  for (const char *proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    std::string out = peer({"1", proto, "whoami", "--auth", "unix:pluto:1234:567:8,9,10"});
    EXPECT_NE(out.find("machine=pluto uid=1234 gid=567 gids=8,9,10"), std::string::npos) << out;
    // Taken only after the client has finished and released at the end of each turn. dispatch
    // needs the same lock, so holding it across a call to peer would keep the server from
    // answering.
    std::lock_guard<std::mutex> hold(seen_lock);
    EXPECT_EQ(seen_machine, "pluto");
    EXPECT_EQ(seen_uid, 1234);
    EXPECT_EQ(seen_gid, 567);
    EXPECT_EQ(seen_gids, (std::vector<int32_t>{8, 9, 10}));
  }
  // the default credential of the peer names this machine and process
  std::string out = peer({"1", "udp", "whoami", "--auth", "unix"});
  EXPECT_NE(out.find("machine=" + interop::host_name()), std::string::npos) << out;
  std::lock_guard<std::mutex> hold(seen_lock);
  // The client process runs under the same effective user as this test, so the default credential
  // must carry that uid.
  EXPECT_EQ(seen_uid, int32_t(geteuid()));
}

TEST_F(OurServer, OurClientByPortmapperAndByTheFiveNumberForm) {
  for (const char *proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    uint16_t port = std::string(proto) == "udp" ? udp->xp_local_port : tcp->xp_local_port;
    // The fifth number is the port in decimal, so this form reaches the server without asking the
    // portmapper.
    std::string five = std::string("127.0.0.1.") + std::to_string(port);
    for (const std::string &host : {std::string(interop::host_address()), five}) {
      SCOPED_TRACE(host);
      rpc_client *client = clnt_create(host.c_str(), our_program, 2, proto);
      ASSERT_NE(client, nullptr) << clnt_spcreateerror("clnt_create");
      add_args args{20, 22};
      int32_t sum = 0;
      timeval wait = {5, 0};
      EXPECT_EQ(clnt_call(client, PEER_PROC_ADD, filter(xdr_add_args), &args, filter(xdr_int), &sum, wait),
                RPC_STAT_SUCCESS);
      EXPECT_EQ(sum, 42);
      clnt_destroy(client);
    }
  }
}

// Last in this file: the registration goes away.
TEST_F(OurServer, UnregisteredServiceLeavesRpcbind) {
  // Only version 2 goes; version 1 stays registered on the same two transports, which keep
  // running.
  svc_unregister(our_program, 2);
  EXPECT_TRUE(interop::wait_mapping(our_program, 2, "udp", false));
  EXPECT_TRUE(interop::wait_mapping(our_program, 2, "tcp", false));
  // rpcbind may still hand out version 1's port; our server then refuses
  // the version it no longer serves
  std::string out = peer({"2", "udp", "null"});
  EXPECT_EQ(out.rfind("ERROR", 0), 0u) << out;
  // Restores version 2, so the suite's server is again as SetUpTestSuite left it when the tests
  // are repeated or run in another order.
  ASSERT_EQ(svc_register(udp, our_program, 2, dispatch, IPPROTO_UDP), 1);
  ASSERT_EQ(svc_register(tcp, our_program, 2, dispatch, IPPROTO_TCP), 1);
}

} // namespace
