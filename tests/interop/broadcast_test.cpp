// The broadcast between three test hosts on one bridge (scripts/netns.sh):
// hosts 1 and 2 run rpcbind and the libtirpc peer, host 3 broadcasts. The
// broadcasting part runs as this same test binary re-executed inside host
// 3's network namespace, and checks that it is there before it sends, so
// that no broadcast ever reaches another network.
#include <ifaddrs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interop/interop.hpp"
#include "interop/peer_filters.hpp"
#include "platform/os.hpp"
#include "support/faults.hpp"
#include "tolvar/rpc.h"

namespace {

namespace os = tolvar::os;
using clock_type = std::chrono::steady_clock;

using namespace peer_filters;

// The outer test starts a shell supervisor that builds the hosts and writes a ready file with the
// third host's namespace name and the two peers' ports. It passes these on through the two
// environment variables when it runs this binary again inside that namespace. There the inner test
// checks where it is, broadcasts, and compares the answers with the ports. The outer test then
// reads the inner one's output and stops the supervisor, which takes the hosts down.
constexpr const char *netns_variable = "TOLVAR_BROADCAST_NETNS";
constexpr const char *ports_variable = "TOLVAR_BROADCAST_PORTS";
constexpr uint32_t subnet = 0x0A4D0000u; // 10.77.0.0/24, the bridge's

// --- the part that runs inside host 3 --------------------------------------

// Why the calling process may not broadcast: empty when it is inside the
// named test namespace and every address it has is the bridge's or a
// loopback one.
std::string not_in_test_namespace(const char *name) {
  struct stat ours {
  }, named{};
  const std::string path = std::string("/run/netns/") + name;
  if (::stat("/proc/self/ns/net", &ours) != 0 || ::stat(path.c_str(), &named) != 0) return "cannot stat " + path;
  // Two paths refer to the same namespace exactly when inode and device both match.
  if (ours.st_ino != named.st_ino || ours.st_dev != named.st_dev) return "not inside " + path;
  ifaddrs *list = nullptr;
  if (::getifaddrs(&list) != 0) return "getifaddrs failed";
  std::string why;
  bool on_bridge = false;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    // An interface can be listed without an address, and only IPv4 matters for this broadcast.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in a;
    std::memcpy(&a, i->ifa_addr, sizeof a);
    const uint32_t host = os::ntohl(a.sin_addr.s_addr);
    if ((host & 0xFFFFFF00u) == subnet)
      on_bridge = true;
    else if (host >> 24 != 127)
      why = std::string("an address outside the test network on ") + i->ifa_name;
  }
  ::freeifaddrs(list);
  // Having only loopback addresses is not enough either. An outside address found above keeps its
  // more specific reason.
  if (why.empty() && !on_bridge) why = "no address on the test bridge";
  return why;
}

int broadcasts_sent;
int counting_sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length) {
  sockaddr_in a;
  std::memcpy(&a, to, sizeof a);
  if (a.sin_addr.s_addr == os::htonl(0xFFFFFFFFu)) ++broadcasts_sent;
  return os::default_calls().sendto(s, buffer, length, flags, to, to_length);
}

struct answer {
  uint16_t port;
  int32_t sum;
};
// A second answer from the same host overwrites the first, so the size counts hosts and not
// datagrams.
std::map<uint32_t, answer> answers; // by the answering host's address
size_t enough;
// A nonzero return ends the broadcast. With enough at 2, the first host's answer returns 0 and the
// second's returns 1. The state is global because the callback has no argument for it.
int32_t collect(void *results, sockaddr_in *from) {
  answers[os::ntohl(from->sin_addr.s_addr)] = {os::ntohs(from->sin_port), *static_cast<int32_t *>(results)};
  return answers.size() >= enough;
}

TEST(BroadcastInNamespace, FromTheThirdHost) {
  const char *name = std::getenv(netns_variable);
  const char *ports = std::getenv(ports_variable);
  // In an ordinary run of the whole suite neither variable is set, and the test skips before it
  // touches the network.
  if (!name || !ports) GTEST_SKIP() << "runs only inside a test namespace, started by BroadcastBetweenHosts";
  const std::string why = not_in_test_namespace(name);
  if (!why.empty()) GTEST_SKIP() << "not broadcasting: " << why;
  unsigned port1 = 0, port2 = 0;
  std::istringstream(ports) >> port1 >> port2;
  ASSERT_NE(port1, 0u);
  ASSERT_NE(port2, 0u);

  ASSERT_EQ(RPCInit(nullptr), 1);
  tolvar::test::swapped sendto(os::calls.sendto, counting_sendto);
  // enough is the number of hosts at which collect stops the broadcast, and answers the number
  // that must be recorded by then. Without a routine nothing is recorded, yet the call must still
  // succeed.
  const struct {
    const char *name;
    broadcast_each_fn each;
    size_t enough;
    size_t answers;
  } rows[] = {
      {"every host", collect, 2, 2},
      {"the first answer is enough", collect, 1, 1},
      {"no routine", nullptr, 0, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    answers.clear();
    enough = r.enough;
    broadcasts_sent = 0;
    add_args args{40, 2};
    int32_t sum = 0;
    const auto start = clock_type::now();
    EXPECT_EQ(
        clnt_broadcast(PEER_PROGRAM, 1, PEER_PROC_ADD, filter(xdr_add_args), &args, filter(xdr_int), &sum, r.each),
        RPC_STAT_SUCCESS);
    // within the first wait: one transmission was enough
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(broadcasts_sent, 1);
    EXPECT_EQ(answers.size(), r.answers);
    for (const auto &[host, a] : answers) {
      SCOPED_TRACE(testing::Message() << std::hex << host);
      EXPECT_EQ(a.sum, 42);
      if (host == (subnet | 1))
        EXPECT_EQ(a.port, port1);
      else if (host == (subnet | 2))
        EXPECT_EQ(a.port, port2);
      else
        ADD_FAILURE() << "an answer from a host without the peer";
      // 111 is rpcbind's own port. The address handed to the callback must carry the port of the
      // peer that did the work, not that of the rpcbind that passed the call on.
      EXPECT_NE(a.port, 111);
    }
  }
  RPCExit();
}

// --- the part that sets up the hosts ---------------------------------------

std::string source_dir() {
  // Returns the part before the known tail with its slash, so
  // /src/tests/interop/broadcast_test.cpp gives /src/. A path that is just the tail, or ends
  // differently, gives an empty string, which the caller treats as an error.
  std::string here = __FILE__;
  const std::string tail = "tests/interop/broadcast_test.cpp";
  return here.size() > tail.size() && here.compare(here.size() - tail.size(), tail.size(), tail) == 0
             ? here.substr(0, here.size() - tail.size())
             : std::string();
}

// Sets up the hosts, then waits to be stopped (at most five minutes); on
// TERM, or when setup fails, takes everything down again.
constexpr const char *supervisor_script = R"(
set -u
. "$1"
peer=$2 program=$3 ready=$4
NETNS_PREFIX=tvbc$$
trap 'trap - EXIT; netns_teardown; exit 0' TERM INT
trap 'netns_teardown' EXIT
netns_setup 3 || exit 1
netns_start_host 1 "$peer" || exit 1
netns_start_host 2 "$peer" || exit 1
netns_start_host 3 || exit 1
port_of() {
  netns_wait_port "$1" "$program" 1 udp 15 || return 1
  netns_exec "$1" rpcinfo -p 127.0.0.1 | awk -v p="$program" '$1==p && $2==1 && $3=="udp" {print $4; exit}'
}
p1=$(port_of 1) && p2=$(port_of 2) || exit 1
echo "$(netns_name 3) $p1 $p2" >"$ready.part" && mv "$ready.part" "$ready"
for _ in $(seq 1500); do sleep 0.2; done
)";

TEST(BroadcastBetweenHosts, EveryHostAnswersWithThePeersPort) {
  INTEROP_REQUIRED();
  const std::string sources = source_dir();
  ASSERT_FALSE(sources.empty()) << "cannot find the sources from " << __FILE__;
  char self[4096];
  // readlink writes no terminator, so one byte is held back for it.
  const ssize_t self_length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(self_length, 0);
  self[self_length] = '\0';

  char dir_template[] = "/tmp/tolvar-broadcast-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template, ready = dir + "/ready", log = dir + "/hosts.log";
  // With bash -c, the argument after the script becomes $0. The path of netns.sh is therefore $1,
  // followed by the peer, the program number and the ready file.
  interop::process hosts({"bash", "-c", supervisor_script, "netns-hosts", sources + "scripts/netns.sh",
                          interop::peer_server_path(), std::to_string(PEER_PROGRAM), ready},
                         log);
  ASSERT_GT(hosts.pid(), 0);
  std::string line;
  // Waits up to 600 times 100 ms, about a minute, and gives up early if the supervisor has ended.
  // The script renames the finished file into place, so a line read here is complete.
  for (int i = 0; i < 600 && line.empty() && hosts.running(); ++i) {
    std::ifstream in(ready);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto log_text = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  if (line.empty()) {
    hosts.stop(30000);
    FAIL() << "the test hosts did not come up:\n" << log_text();
  }
  std::istringstream fields(line);
  std::string name, port1, port2;
  fields >> name >> port1 >> port2;

  std::string output;
  // Both ports travel in one argument with a space between them, and the inner test splits them
  // again.
  const int status = interop::run_argv({"env", std::string(netns_variable) + "=" + name,
                                        std::string(ports_variable) + "=" + port1 + " " + port2, "ip", "netns", "exec",
                                        name, self, "--gtest_filter=BroadcastInNamespace.*"},
                                       &output, 60);
  EXPECT_EQ(status, 0) << output;
  // A skipped test also exits with 0, so the status alone would not show that the broadcast took
  // place.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
  // The script's TERM trap exits with 0 after the teardown, so this also checks that the stop went
  // through it.
  EXPECT_EQ(hosts.stop(30000), 0) << log_text();
  // rmdir removes only an empty directory, so both files have to go first.
  std::remove(ready.c_str());
  std::remove(log.c_str());
  ::rmdir(dir.c_str());
}

} // namespace
