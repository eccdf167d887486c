// --state: mappings survive a restart, and those whose server died are
// dropped when it starts again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "portmap/harness.hpp"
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
  // a restored registration keeps its owner: the network still cannot remove it
  std::string out;
  EXPECT_EQ(interop::run_argv({rpcinfo_path(), "-d", std::to_string(PEER_PROGRAM), "1"}, &out), 1) << out;
  // the libtirpc client still finds the server by name
  EXPECT_EQ(interop::run_peer_client({interop::host_name(), std::to_string(PEER_PROGRAM), "2", "tcp", "null"}, &out), 0)
      << out;
  catalogue.stop();
  peer.stop();
  ::unlink(file.c_str());
}
