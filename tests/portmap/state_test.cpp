// --state: mappings survive a restart, and those whose server died are
// dropped when it starts again.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "portmap/harness.hpp"
#include "portmap/wire.hpp"
#include "tolvar/rpc.h"

using namespace portmap_test;

TEST(PortmapperState, MappingsSurviveARestartAndTheDeadAreDropped) {
  INTEROP_REQUIRED();
  const std::string file = "/run/tolvar-interop/portmap-" + std::to_string(::getpid()) + ".state";
  constexpr uint32_t catalogue_program = 0x20061000, dead_program = 0x20079001;
  interop::process peer, catalogue;
  {
    running_portmap pm = start_portmap({"--state", file});
    peer = interop::start_peer_server();
    catalogue = interop::process({catalogue_path(), "--portmapper"});
    ASSERT_TRUE(interop::wait_mapping(catalogue_program, 1, "tcp", true));
    // nothing listens on these ports: a server that has died
    ASSERT_TRUE(RPCInit(0));
    ASSERT_TRUE(pmap_set(dead_program, 1, 17, 9));
    ASSERT_TRUE(pmap_set(dead_program, 1, 6, 9));
    RPCExit();
    pm.process.signal(SIGTERM);
    ASSERT_EQ(pm.process.wait_exit(5000), 0) << pm.log();
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(std::to_string(PEER_PROGRAM) + " 2 tcp 0.0.0.0."), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" superuser local"), std::string::npos) << text.str();
  EXPECT_EQ(::access((file + ".tmp").c_str(), F_OK), -1) << "the temporary stays behind";

  running_portmap pm = start_portmap({"--state", file});
  EXPECT_NE(interop::rpcbind_port(PEER_PROGRAM, 1, "udp"), 0u) << pm.log();
  EXPECT_NE(interop::rpcbind_port(PEER_PROGRAM, 2, "tcp"), 0u);
  EXPECT_NE(interop::rpcbind_port(catalogue_program, 1, "udp"), 0u);
  EXPECT_EQ(interop::rpcbind_port(dead_program, 1, "udp"), 0u);
  EXPECT_EQ(interop::rpcbind_port(dead_program, 1, "tcp"), 0u);
  EXPECT_NE(pm.log().find("dropped " + std::to_string(dead_program) + " 1 udp"), std::string::npos) << pm.log();
  // a restored registration keeps its owner: another user cannot remove it
  std::string out;
  EXPECT_EQ(interop::run_argv(as_nobody({rpcinfo_path(), "-d", std::to_string(PEER_PROGRAM), "1"}), &out), 1) << out;
  // the libtirpc client still finds the server by name
  EXPECT_EQ(interop::run_peer_client({interop::host_name(), std::to_string(PEER_PROGRAM), "2", "tcp", "null"}, &out), 0)
      << out;
  catalogue.stop();
  peer.stop();
  ::unlink(file.c_str());
}

// The state file is trusted only when no other user may write it, and its
// temporary is made anew: a link planted in its place is not followed.
TEST(PortmapperState, AFileOthersMayWriteIsRefusedAndNoLinkIsFollowed) {
  INTEROP_REQUIRED();
  const std::string file = "/run/tolvar-interop/portmap-" + std::to_string(::getpid()) + "-open.state";
  const std::string victim = file + ".victim";
  constexpr uint32_t planted = 0x20079002;
  {
    std::ofstream out(file);
    out << "# tolvar-portmap mappings 1: program version netid address owner via\n"
        << planted << " 1 udp 0.0.0.0.0.111 superuser local\n";
  }
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  {
    std::ofstream out(victim);
    out << "precious\n";
  }
  ASSERT_EQ(::symlink(victim.c_str(), (file + ".tmp").c_str()), 0);

  running_portmap pm = start_portmap({"--state", file});
  EXPECT_NE(pm.log().find(file + ": other users may write it (mode 666), so its mappings cannot be trusted"),
            std::string::npos)
      << pm.log();
  EXPECT_EQ(interop::rpcbind_port(planted, 1, "udp"), 0u) << "a mapping of the refused file was restored";
  ASSERT_TRUE(RPCInit(0));
  EXPECT_TRUE(pmap_set(0x20079003, 1, 17, 4300));
  RPCExit();
  std::ifstream in(victim);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "precious\n") << "the link's target was written";
  struct stat status;
  ASSERT_EQ(::lstat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "the state file is rewritten private";
  pm.process.stop();
  ::unlink(file.c_str());
  ::unlink(victim.c_str());
  ::unlink((file + ".tmp").c_str());
}

namespace {

// A server over UDP and TCP that answers every call with replies of
// another transaction id, without end (until stopped), or, honest, once
// with the call's own.
struct null_server {
  explicit null_server(bool honest) : honest(honest) {
    udp = wire::make_socket(SOCK_DGRAM);
    listener = wire::make_socket(SOCK_STREAM);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(udp, reinterpret_cast<sockaddr *>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(udp, reinterpret_cast<sockaddr *>(&at), &length);
    port = ntohs(at.sin_port);
    ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::listen(listener, 16);
    thread = std::thread([this] { run(); });
  }
  ~null_server() {
    done = true;
    thread.join();
    for (int c : connections) wire::close_socket(c);
    wire::close_socket(udp);
    wire::close_socket(listener);
  }
  static wire::bytes reply_to(uint32_t xid) {
    return wire::writer().word(xid).word(1).word(0).word(0).word(0).word(0).out;
  }
  static uint32_t word_at(const uint8_t *at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
  }
  void run() {
    sockaddr_in sender{};
    bool heard = false;
    for (int round = 0; round < 600 && !done; ++round) { // 30 s at most
      pollfd p[2] = {{udp, POLLIN, 0}, {listener, POLLIN, 0}};
      ::poll(p, 2, 50);
      uint8_t block[512];
      socklen_t length = sizeof sender;
      ssize_t n = ::recvfrom(udp, block, sizeof block, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sender), &length);
      if (n >= 4) heard = true;
      if (heard && (!honest || n >= 4)) {
        wire::bytes reply = reply_to(honest ? word_at(block) : 0x0BADF00D);
        ::sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&sender), sizeof sender);
      }
      int c = p[1].revents ? ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK) : -1;
      if (c >= 0) connections.push_back(c);
      for (int connection : connections) {
        n = ::recv(connection, block, sizeof block, MSG_DONTWAIT);
        if (honest && n < 8) continue;
        wire::bytes reply = reply_to(honest ? word_at(block + 4) : 0x0BADF00D);
        wire::bytes record = wire::writer().word(0x80000000u | uint32_t(reply.size())).raw(reply).out;
        ::send(connection, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    }
  }
  bool honest;
  int udp = -1, listener = -1;
  uint16_t port = 0;
  std::vector<int> connections;
  std::atomic<bool> done{false};
  std::thread thread;
};

std::string uaddr_of_port(unsigned port) {
  return "0.0.0.0." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
}

} // namespace

// At start every restored mapping is checked, all at once and each within a
// deadline for its whole call: thousands of dead servers and one that only
// ever sends replies of other calls keep the start to the time of one call,
// and none of them is restored, while a live server's mappings are.
TEST(PortmapperState, EveryRestoredMappingIsCheckedInBoundedTime) {
  INTEROP_REQUIRED();
  const std::string file = "/run/tolvar-interop/portmap-" + std::to_string(::getpid()) + "-check.state";
  constexpr uint32_t dead = 0x20079100, chatty = 0x20079200, live = 0x20079300;
  null_server chatty_server(false), live_server(true);
  {
    std::ofstream out(file);
    out << "# tolvar-portmap mappings 1: program version netid address owner via\n";
    // nothing listens on ports 1 to 999 here
    for (uint32_t i = 0; i < 2000; ++i)
      out << dead + i << " 1 " << (i % 2 ? "tcp" : "udp") << " " << uaddr_of_port(1 + i % 999) << " superuser local\n";
    for (const char *netid : {"udp", "tcp"}) {
      out << chatty << " 1 " << netid << " " << uaddr_of_port(chatty_server.port) << " superuser local\n";
      out << live << " 1 " << netid << " " << uaddr_of_port(live_server.port) << " superuser local\n";
    }
  }
  ::chmod(file.c_str(), 0600);
  running_portmap pm = start_portmap({"--state", file, "--max-mappings", "5000"});
  ASSERT_TRUE(pm.process.running()) << "the start waited on the check:\n" << pm.log();
  EXPECT_NE(pm.log().find("2 of 2004 saved mappings restored"), std::string::npos) << pm.log();
  EXPECT_EQ(interop::rpcbind_port(chatty, 1, "udp"), 0u);
  EXPECT_EQ(interop::rpcbind_port(chatty, 1, "tcp"), 0u);
  EXPECT_EQ(interop::rpcbind_port(live, 1, "udp"), live_server.port);
  EXPECT_EQ(interop::rpcbind_port(live, 1, "tcp"), live_server.port);
  EXPECT_EQ(interop::rpcbind_port(dead + 1, 1, "tcp"), 0u);
  pm.process.stop();
  ::unlink(file.c_str());
}
