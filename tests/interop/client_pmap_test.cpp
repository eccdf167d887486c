// The portmapper client against Debian's rpcbind: registration, lookup,
// listing (checked against rpcinfo -p) and unregistration, and what rpcbind
// refuses.
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "interop/interop.hpp"
#include "platform/os.hpp"
#include "tolvar/rpc.h"

namespace {

namespace os = tolvar::os;
// Lies in the range that RPC leaves to users, so it should not clash with a registered service.
constexpr uint32_t program = 0x20051299u;

// Declared after INTEROP_REQUIRED in each test, so a skipped test never starts the library.
struct started {
  started() { RPCInit(nullptr); }
  ~started() { RPCExit(); }
};

// The port stays 0, which the portmapper calls accept; a test that connects by itself must set it.
// The address bytes are already in network order and are copied as they are.
sockaddr_in address_of(const char *dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  HOSTENT *h = qk_gethostbyname(dotted);
  std::memcpy(&a.sin_addr, h->h_addr_list[0], 4);
  return a;
}

using entry = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// Turns rpcinfo's table into the form getmaps_entries yields, so the two can be compared whole.
// Being sets, they ignore order and repeated rows.
std::set<entry> rpcinfo_entries() {
  std::string text;
  EXPECT_EQ(interop::run_argv({"rpcinfo", "-p", "127.0.0.1"}, &text), 0) << text;
  std::set<entry> out;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line); // heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    uint32_t prog, vers, port;
    std::string proto;
    // The protocol name becomes its IP number: "100000 2 tcp 111 portmapper" gives {100000, 2, 6,
    // 111}. The trailing service name is not read.
    if (fields >> prog >> vers >> proto >> port) out.insert({prog, vers, proto == "tcp" ? 6u : 17u, port});
  }
  return out;
}

std::set<entry> getmaps_entries(const char *host) {
  sockaddr_in a = address_of(host);
  pmaplist *head = pmap_getmaps(&a);
  // The lookup must hand the caller's address back with its port still 0.
  EXPECT_EQ(a.sin_port, 0);
  std::set<entry> out;
  for (pmaplist *p = head; p; p = p->next) out.insert({p->map.prog, p->map.vers, p->map.prot, p->map.port});
  // The entries were copied out above, so the whole list can be freed through its head.
  xdr_free(reinterpret_cast<xdr_proc>(xdr_pmaplist), &head);
  return out;
}

TEST(ClientPortmapper, SetGetportGetmapsUnset) {
  INTEROP_REQUIRED();
  started library;
  interop::capture cap("port 111");
  // this machine's name resolves to a namespace address, not loopback:
  // registration must still reach rpcbind over loopback
  sockaddr_in mine;
  ASSERT_EQ(get_myaddress(&mine), 1);
  EXPECT_EQ(mine.sin_addr.s_addr, address_of(interop::host_address()).sin_addr.s_addr);

  // Clears what an earlier run may have left, which would make pmap_set fail. The result is not
  // checked because there may be nothing to remove.
  pmap_unset(program, 1);
  // 17 is UDP and 6 is TCP. The two ports differ so that an answer for the wrong protocol shows.
  ASSERT_EQ(pmap_set(program, 1, 17, 4711), 1);
  ASSERT_EQ(pmap_set(program, 1, 6, 4712), 1);
  ASSERT_TRUE(interop::wait_mapping(program, 1, "udp", true));
  EXPECT_EQ(interop::rpcbind_port(program, 1, "tcp"), 4712u);

  for (const char *host : {"127.0.0.1", interop::host_address()}) {
    sockaddr_in a = address_of(host);
    EXPECT_EQ(pmap_getport(&a, program, 1, 17), 4711) << host;
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_EQ(pmap_getport(&a, program, 1, 6), 4712) << host;
  }
  std::set<entry> listed = getmaps_entries(interop::host_address());
  EXPECT_TRUE(listed.count({program, 1, 17, 4711}));
  EXPECT_TRUE(listed.count({100000, 2, 6, 111}));
  EXPECT_EQ(listed, rpcinfo_entries());

  // Takes no protocol, so one call must remove both the UDP and the TCP mapping.
  ASSERT_EQ(pmap_unset(program, 1), 1);
  EXPECT_TRUE(interop::wait_mapping(program, 1, "udp", false));
  EXPECT_TRUE(interop::wait_mapping(program, 1, "tcp", false));
  sockaddr_in a = address_of("127.0.0.1");
  // 0 stands for no port; the reason has to be read from get_rpc_createerr.
  EXPECT_EQ(pmap_getport(&a, program, 1, 17), 0);
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_PROG_NOT_REGISTERED);
  EXPECT_EQ(getmaps_entries("127.0.0.1"), rpcinfo_entries());

  std::string report;
  EXPECT_TRUE(cap.verify("", &report)) << report;
}

// rpcbind refuses changes that do not come over loopback: the reason
// registration never goes to the machine's own address.
TEST(ClientPortmapper, RpcbindRefusesSetFromTheNetworkAddress) {
  INTEROP_REQUIRED();
  started library;
  sockaddr_in a = address_of(interop::host_address());
  a.sin_port = os::htons(111);
  // INVALID_SOCKET asks clnttcp_create to open and connect a socket of its own. Port 111 is
  // already set in the address, so no lookup comes first.
  SOCKET s = INVALID_SOCKET;
  rpc_client *client = clnttcp_create(&a, PMAPPROG, PMAPVERS, &s, 400, 400);
  ASSERT_NE(client, nullptr);
  mapping map{program, 1, 17, 4711};
  int32_t agreed = 0;
  rpc_status status = clnt_call(client, PMAPPROC_SET, reinterpret_cast<xdr_proc>(xdr_pmap), &map,
                                reinterpret_cast<xdr_proc>(xdr_bool), &agreed, timeval{10, 0});
  // denied as too weak, in the protocol's own numbering (5), which this
  // library's texts do not know
  EXPECT_EQ(status, RPC_STAT_AUTH_ERROR);
  // A denied call carries no result, so agreed keeps its preset 0.
  EXPECT_EQ(agreed, 0);
  clnt_destroy(client);
  EXPECT_EQ(interop::rpcbind_port(program, 1, "udp"), 0u);
}

TEST(ClientPortmapper, CreationFailuresFromRealLookups) {
  INTEROP_REQUIRED();
  started library;
  // The .invalid domain is reserved and never resolves, so creation fails at the host name.
  EXPECT_EQ(clnt_create("no-such-host.invalid", program, 1, "udp"), nullptr);
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_UNKNOWN_HOST);
  // Here the host resolves and rpcbind answers, but the program has no mapping. That holds only
  // while no test leaves one behind.
  EXPECT_EQ(clnt_create(interop::host_address(), program, 1, "tcp"), nullptr);
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_PROG_NOT_REGISTERED);
}

} // namespace
