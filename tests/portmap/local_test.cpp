// tolvar-portmap as this machine's only portmapper: Debian's rpcinfo, a
// libtirpc server and client, our own server, client and tolvar-rpcinfo
// against it, and what it refuses or bounds.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "portmap/harness.hpp"
#include "portmap/wire.hpp"
#include "tolvar/rpc.h"

using namespace portmap_test;

namespace {

constexpr uint32_t catalogue_program = 0x20061000;
// In decimal, the form in which rpcinfo takes and prints program numbers.
const std::string peer = std::to_string(PEER_PROGRAM);

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The peer's program as a libtirpc client finds it by host name.
void expect_found_by_name(const std::string &protocol) {
  std::string out;
  EXPECT_EQ(interop::run_peer_client({interop::host_name(), peer, "1", protocol, "null"}, &out), 0)
      << protocol << ": " << out;
}

} // namespace

TEST(Portmapper, DebianRpcinfoListsAndCallsIt) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  std::string out;
  ASSERT_EQ(rpcinfo({"-p", "127.0.0.1"}, &out), 0) << out;
  // Compared whole, so a stray registration or another order of the lines fails it too.
  EXPECT_EQ(out, "   program vers proto   port  service\n"
                 "    100000    4   tcp    111  portmapper\n"
                 "    100000    3   tcp    111  portmapper\n"
                 "    100000    2   tcp    111  portmapper\n"
                 "    100000    4   udp    111  portmapper\n"
                 "    100000    3   udp    111  portmapper\n"
                 "    100000    2   udp    111  portmapper\n");
  // versions 3 and 4: the netids, addresses and owners, the local socket too
  ASSERT_EQ(rpcinfo({"127.0.0.1"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "100000    4    local     /run/rpcbind.sock      portmapper superuser")) << out;
  // In a universal address the last two numbers are the high and low bytes of the port: 0 * 256 +
  // 111 is 111.
  EXPECT_TRUE(contains(out, "100000    2    udp       0.0.0.0.0.111          portmapper superuser")) << out;
  ASSERT_EQ(rpcinfo({"-s", "127.0.0.1"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "100000  2,3,4     local,udp,tcp")) << out;
  ASSERT_EQ(rpcinfo({"-l", "127.0.0.1", "100000", "4"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "inet/udp/clts           127.0.0.1.0.111")) << out;
  ASSERT_EQ(rpcinfo({"-m", "127.0.0.1"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "RPCBIND (version 4) statistics")) << out;
  // Calls procedure 0 over UDP and over TCP, for each version the listing shows.
  for (const char *protocol : {"-u", "-t"})
    for (const char *version : {"2", "3", "4"}) {
      ASSERT_EQ(rpcinfo({protocol, "127.0.0.1", "100000", version}, &out), 0) << out;
      EXPECT_EQ(out, std::string("program 100000 version ") + version + " ready and waiting\n");
    }
  // A stop by signal has to be an orderly one: exit status 0, with the socket's name removed.
  // lstat looks at the name itself, so even a dangling link left there would count.
  pm.process.signal(SIGTERM);
  EXPECT_EQ(pm.process.wait_exit(5000), 0) << pm.log();
  struct stat status;
  EXPECT_NE(::lstat("/run/rpcbind.sock", &status), 0) << "the local socket stays behind";
}

TEST(Portmapper, LibtirpcServerRegistersThroughTheLocalSocket) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  interop::process server = interop::start_peer_server();
  ASSERT_TRUE(server.running());
  std::string out;
  ASSERT_EQ(rpcinfo({"127.0.0.1"}, &out), 0);
  // The text stops before the port, which is not fixed here.
  EXPECT_TRUE(contains(out, peer + "    1    udp       0.0.0.0.")) << out;
  EXPECT_TRUE(contains(out, "superuser")) << out;
  expect_found_by_name("udp");
  expect_found_by_name("tcp");
  // The log checks rely on case, since contains() is exact: "set" for a change that was made,
  // "SET" or "UNSET" in a refusal.
  EXPECT_TRUE(contains(pm.log(), "set " + peer + " 1 udp")) << pm.log();

  // Made through the local socket, it is removed only through it, and only
  // by its owner or the superuser; tolvar-rpcinfo -d goes through it as
  // the caller and says why it was refused, and the portmapper logs each
  // refusal.
  EXPECT_NE(interop::run_argv(as_nobody({"rpcinfo", "-d", peer, "1"}), &out), 0) << out;
  // Ours must exit with exactly 1, while Debian's only has to fail.
  EXPECT_EQ(interop::run_argv(as_nobody({rpcinfo_path(), "-d", peer, "1"}), &out), 1) << out;
  EXPECT_TRUE(contains(out, "Could not delete registration for prog " + peer +
                                " version 1: the portmapper refused: "
                                "registered as udp (owner superuser), tcp (owner superuser)"))
      << out;
  EXPECT_TRUE(contains(pm.log(), "UNSET " + peer +
                                     " 1 udp by user 65534 through the local socket refused: "
                                     "registered through the local socket by the superuser"))
      << pm.log();
  // Still mapped after both refused attempts.
  EXPECT_NE(interop::rpcbind_port(PEER_PROGRAM, 1, "udp"), 0u);
  EXPECT_EQ(interop::run_argv({rpcinfo_path(), "-d", peer, "1"}, &out), 0) << "as the superuser: " << out;
  // Only version 1 was named, so version 2 has to survive the removal.
  EXPECT_EQ(interop::rpcbind_port(PEER_PROGRAM, 1, "udp"), 0u);
  EXPECT_NE(interop::rpcbind_port(PEER_PROGRAM, 2, "udp"), 0u);
  // it unregisters itself when it stops
  server.stop();
  // Version 1 is already gone, so version 2 is what shows that the server removes its own
  // mappings.
  EXPECT_TRUE(interop::wait_mapping(PEER_PROGRAM, 2, "tcp", false));
}

TEST(Portmapper, OurServerClientAndRpcinfoUseIt) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  interop::process server({catalogue_path(), "--portmapper"});
  // Both listings are taken after the server's registration has appeared, so that they describe
  // the same table and can be compared byte for byte.
  ASSERT_TRUE(interop::wait_mapping(catalogue_program, 1, "tcp", true)) << pm.log();
  std::string theirs, ours;
  ASSERT_EQ(rpcinfo({"-p", "127.0.0.1"}, &theirs), 0);
  ASSERT_EQ(interop::run_argv({rpcinfo_path(), "-p", "127.0.0.1"}, &ours), 0) << ours;
  EXPECT_EQ(ours, theirs);
  // No version is given on the command line, so ours has to work out for itself that version 1 is
  // the one to call.
  for (const char *protocol : {"-u", "-t"}) {
    ASSERT_EQ(
        interop::run_argv({rpcinfo_path(), protocol, interop::host_name(), std::to_string(catalogue_program)}, &ours),
        0)
        << ours;
    EXPECT_EQ(ours, "program " + std::to_string(catalogue_program) + " version 1 ready and waiting\n");
  }
  // our client library finds the port by asking the portmapper (GETPORT over TCP)
  ASSERT_TRUE(RPCInit(0));
  rpc_client *client = clnt_create("127.0.0.1", catalogue_program, 1, "udp");
  ASSERT_NE(client, nullptr) << clnt_spcreateerror("clnt_create");
  timeval timeout = {5, 0};
  // Procedure 0 takes and returns nothing, hence xdr_void both ways; success shows that the port
  // looked up leads to the server.
  EXPECT_EQ(clnt_call(client, 0, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_void, nullptr, timeout), RPC_STAT_SUCCESS);
  clnt_destroy(client);
  RPCExit();
  // a registration through the network is removed through it
  EXPECT_EQ(interop::run_argv({rpcinfo_path(), "-d", std::to_string(catalogue_program), "1"}, &ours), 0) << ours;
  EXPECT_EQ(interop::rpcbind_port(catalogue_program, 1, "udp"), 0u);
}

// The same registrations give the same `rpcinfo -p` with either portmapper.
TEST(Portmapper, ListsWhatRpcbindLists) {
  INTEROP_REQUIRED();
  // Runs the same two servers under one portmapper or the other and returns the normalised
  // listing. The two calls must follow one another, as both portmappers want port 111.
  auto listing = [](bool ours) {
    // Both handles are declared ahead of the servers, so they are destroyed after them, and the
    // portmapper outlives what is registered with it. Only one of the two is started.
    running_portmap pm;
    interop::process rpcbind;
    if (ours) {
      pm = start_portmap();
    } else {
      rpcbind = interop::process({"rpcbind", "-f"});
      // rpcbind is not started through start_portmap, so the wait for its first answer is made
      // here. If it never answers, the loop just ends, and the wait for the mapping below reports
      // it.
      for (int i = 0; i < 50 && !answers_null(); ++i) usleep(100000);
    }
    interop::process server = interop::start_peer_server();
    interop::process catalogue({catalogue_path(), "--portmapper"});
    EXPECT_TRUE(interop::wait_mapping(catalogue_program, 1, "tcp", true));
    std::string out;
    rpcinfo({"-p", "127.0.0.1"}, &out);
    catalogue.stop();
    server.stop();
    interop::wait_mapping(PEER_PROGRAM, 2, "tcp", false);
    // The servers' ports may differ between the runs, so they are masked before the comparison.
    return normalised_listing(out);
  };
  std::string theirs = listing(false);
  EXPECT_EQ(listing(true), theirs);
}

TEST(Portmapper, RefusesBeyondItsBoundsAndKeepsAnswering) {
  INTEROP_REQUIRED();
  // Of 8 places, an owner other than the superuser (here the network's)
  // gets a quarter, and the superuser the rest.
  running_portmap pm = start_portmap({"--max-mappings", "8"});
  ASSERT_TRUE(RPCInit(0));
  // 17 is UDP and 6 is TCP. These two mappings fill the owner's share, 8 / 4 = 2 places; the
  // repeat below takes no place, and 0x20077002 would need a third.
  EXPECT_TRUE(pmap_set(0x20077001, 1, 17, 4001));
  EXPECT_TRUE(pmap_set(0x20077001, 1, 6, 4001));
  EXPECT_TRUE(pmap_set(0x20077001, 1, 6, 4001)) << "the same mapping again is no change";
  EXPECT_FALSE(pmap_set(0x20077002, 1, 17, 4002)) << "beyond the owner's share";
  EXPECT_FALSE(pmap_set(0x20077001, 1, 17, 4009)) << "another port for a mapped program";
  // 537358338 is 0x20077002 in decimal, and the address ends in port 4002, as 15 * 256 + 162.
  EXPECT_TRUE(contains(pm.log(), "SET 537358338 1 udp 0.0.0.0.15.162 by 127.0.0.1 refused: its owner holds its "
                                 "share of the table"))
      << pm.log();
  // This server registers through the local socket as the superuser, so the network owner's full
  // share must not stand in its way.
  interop::process server = interop::start_peer_server();
  EXPECT_TRUE(interop::wait_mapping(PEER_PROGRAM, 2, "tcp", true)) << "the superuser's room was taken";
  EXPECT_TRUE(pmap_unset(0x20077001, 1));
  // The same call was refused above. It succeeds now because the share counts the mappings held at
  // the moment, not those ever made.
  EXPECT_TRUE(pmap_set(0x20077002, 1, 17, 4002));
  RPCExit();
  server.stop();

  // Lengths are checked before anything is taken for them: an over-long
  // netid, and a string that claims four gigabytes, are garbage.
  int s = wire::make_socket(SOCK_DGRAM);
  // Each case is a version 3 SET: program and version, then netid, address and owner as strings.
  // text() writes a string whole; a bare word() in its place writes only a length, so the last two
  // cases claim 4294967280 and 64 bytes and send none of them.
  struct bad_argument {
    const char *what;
    wire::bytes args;
  } cases[] = {
      {"netid of 17 bytes", wire::writer().word(1).word(1).text(std::string(17, 'u')).text("").text("").out},
      {"address of 4 GiB", wire::writer().word(1).word(1).text("udp").word(0xFFFFFFF0u).out},
      {"owner cut short", wire::writer().word(1).word(1).text("udp").text("0.0.0.0.1.1").word(64).out},
  };
  // Goes up with every call, so that a late answer can be told from the one awaited.
  uint32_t xid = 0x52000000;
  for (const bad_argument &c : cases) {
    auto answer = wire::udp_exchange(s, "127.0.0.1", 111, wire::call(++xid, pmap_program, 3, 1, c.args), 2000);
    ASSERT_TRUE(answer) << c.what;
    auto reply = wire::parse_reply(*answer);
    ASSERT_TRUE(reply) << c.what;
    // 4 is GARBAGE_ARGS in ONC RPC. The service has to say so, since silence would fail the check
    // for an answer above.
    EXPECT_EQ(reply->accept_stat, 4u) << c.what << ": garbage arguments";
  }
  // a refusal is logged with what the caller sent, made printable
  auto refused = wire::udp_exchange(
      s, "127.0.0.1", 111,
      wire::call(++xid, pmap_program, 3, 1,
                 wire::writer().word(1).word(1).text("ud\nforged: set").text("0.0.0.0.1.1").text("").out),
      2000);
  ASSERT_TRUE(refused && wire::parse_reply(*refused));
  // A refusal is an ordinary accepted reply whose result is 0, false, and not an RPC error.
  EXPECT_EQ(wire::reader(wire::parse_reply(*refused)->results).word(), 0u);
  // The newline in the netid is logged as "?", so the caller's text cannot start a log line of its
  // own.
  EXPECT_TRUE(contains(pm.log(), "netid \"ud?forged: set\" is not kept")) << pm.log();
  // procedures and versions it does not have
  auto answer = wire::udp_exchange(s, "127.0.0.1", 111, wire::call(++xid, pmap_program, 3, 11), 2000);
  ASSERT_TRUE(answer);
  // 3 is PROC_UNAVAIL: the version is served, but has no procedure 11, which belongs to version 4.
  EXPECT_EQ(wire::parse_reply(*answer)->accept_stat, 3u) << "version 3 has no GETADDRLIST";
  answer = wire::udp_exchange(s, "127.0.0.1", 111, wire::call(++xid, pmap_program, 5, 0), 2000);
  ASSERT_TRUE(answer);
  // 2 is PROG_MISMATCH: the program is known, but not in this version.
  EXPECT_EQ(wire::parse_reply(*answer)->accept_stat, 2u) << "no version 5";
  wire::close_socket(s);
  EXPECT_TRUE(answers_null());
}

// Removing what is not registered succeeds in every version, as rpcbind
// answers it (rpc.statd unregisters at every start), for Debian's rpcinfo
// and ours; what another owner holds is still refused.
TEST(Portmapper, UnsetOfNothingSucceeds) {
  INTEROP_REQUIRED();
  running_portmap pm = start_portmap();
  constexpr uint32_t absent = 0x20077100;
  int s = wire::make_socket(SOCK_DGRAM);
  uint32_t xid = 0x52100000;
  // Procedure 2 is UNSET in all three versions and only the arguments differ: version 2 sends four
  // words (program, version, protocol, port), versions 3 and 4 send two words and three strings.
  struct unset_case {
    uint32_t version;
    wire::bytes args;
  } cases[] = {
      {2, wire::writer().word(absent).word(1).word(17).word(0).out},
      {3, wire::writer().word(absent).word(1).text("udp").text("").text("").out},
      {4, wire::writer().word(absent).word(1).text("").text("").text("").out},
  };
  for (const unset_case &c : cases) {
    auto answer = wire::udp_exchange(s, "127.0.0.1", 111, wire::call(++xid, pmap_program, c.version, 2, c.args), 2000);
    // A missing answer becomes an empty reply, so the assertion below can name the version instead
    // of reading through an empty optional.
    auto reply = answer ? wire::parse_reply(*answer) : std::nullopt;
    ASSERT_TRUE(reply && reply->accept_stat == 0) << "version " << c.version;
    EXPECT_EQ(wire::reader(reply->results).word(), 1u) << "version " << c.version;
  }
  wire::close_socket(s);
  std::string out;
  EXPECT_EQ(rpcinfo({"-d", std::to_string(absent), "1"}, &out), 0) << out;
  EXPECT_EQ(interop::run_argv({rpcinfo_path(), "-d", std::to_string(absent), "1"}, &out), 0) << out;
  // A removal that changed nothing must not appear in the log as a change.
  EXPECT_FALSE(contains(pm.log(), "unset " + std::to_string(absent))) << pm.log();
}

TEST(Portmapper, IndirectCallsAreOffUnlessAllowed) {
  INTEROP_REQUIRED();
  std::string out;
  {
    // This block ends the default portmapper and its server before a second pair is started on the
    // same port.
    running_portmap pm = start_portmap();
    interop::process server = interop::start_peer_server();
    EXPECT_NE(
        interop::run_peer_client({"127.0.0.1", peer, "1", "udp", "add", "2", "3", "--callit", "--timeout", "3"}, &out),
        0)
        << out;
    EXPECT_TRUE(answers_null());
  }
  running_portmap pm = start_portmap({"--allow-indirect"});
  interop::process server = interop::start_peer_server();
  // Looked up directly, to be compared with the port that the indirect reply reports.
  unsigned port = interop::rpcbind_port(PEER_PROGRAM, 1, "udp");
  ASSERT_EQ(
      interop::run_peer_client({"127.0.0.1", peer, "1", "udp", "add", "2", "3", "--callit", "--timeout", "5"}, &out), 0)
      << out << "\n"
      << pm.log();
  EXPECT_TRUE(contains(out, "5")) << out;
  EXPECT_TRUE(contains(out, "port=" + std::to_string(port))) << out;

  // Never to the portmapper itself, never for an unregistered program, and
  // a failure is not answered.
  int s = wire::make_socket(SOCK_DGRAM);
  uint32_t xid = 0x53000000;
  for (uint32_t program : {pmap_program, 0x20099999u}) {
    // The arguments of an indirect call: program, version, procedure and the length of the inner
    // arguments, here 0. For the portmapper itself, version 2 procedure 4 would be a DUMP.
    wire::bytes args = wire::writer().word(program).word(2).word(4).word(0).out;
    // Silence is the expected outcome, so each pass takes the full 1500 ms.
    EXPECT_FALSE(wire::udp_exchange(s, "127.0.0.1", 111, wire::call(++xid, pmap_program, 2, 5, args), 1500))
        << "forwarded to " << program;
  }
  wire::close_socket(s);
  // not over TCP either
  wire::bytes args = wire::writer().word(PEER_PROGRAM).word(1).word(0).word(0).out;
  // This names a registered program while indirect calls are allowed, so the transport is the only
  // ground left for giving no answer.
  EXPECT_FALSE(wire::tcp_exchange("127.0.0.1", 111, wire::call(++xid, pmap_program, 2, 5, args), 1500));
  EXPECT_TRUE(answers_null());
}

TEST(Portmapper, GuardsItsPortAndSocket) {
  INTEROP_REQUIRED();
  std::string out;
  {
    running_portmap pm = start_portmap();
    // The time limit matters: a second portmapper that did start would stay in the foreground and
    // never return.
    EXPECT_EQ(interop::run_argv({portmap_path(), "--foreground"}, &out, 10), 1);
    EXPECT_TRUE(contains(out, "port 111/udp is in use")) << out;
    // The free port 1111 gets this one past the port check, so that the local socket is what stops
    // it.
    EXPECT_EQ(interop::run_argv(
                  {portmap_path(), "--foreground", "--port", "1111", "--local-socket", "/run/rpcbind.sock"}, &out, 10),
              1);
    EXPECT_TRUE(contains(out, "another portmapper answers on /run/rpcbind.sock")) << out;
    // The first portmapper must come through both attempts unharmed.
    EXPECT_TRUE(answers_null());
  }
  // a socket file nobody answers on is replaced; anything else is left alone
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/run/rpcbind.sock");
  // Binding creates the file, and closing without listening leaves it with nobody behind it. bind
  // fails if the name exists, so this also needs the portmapper above to have removed its socket.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::close(stale);
  {
    running_portmap pm = start_portmap();
    // Nothing is registered for this program, and removing nothing succeeds, so a 0 here shows
    // that the replaced socket carries calls.
    EXPECT_EQ(rpcinfo({"-d", peer, "1"}, &out), 0) << "through the local socket: " << out;
  }
  // A directory stands for anything that is not a socket. It is removed at the end, or later
  // portmappers would refuse to start on this path.
  ASSERT_EQ(::mkdir("/run/rpcbind.sock", 0700), 0);
  EXPECT_EQ(interop::run_argv({portmap_path(), "--foreground"}, &out, 10), 1);
  EXPECT_TRUE(contains(out, "exists and is not a socket")) << out;
  ::rmdir("/run/rpcbind.sock");
}
