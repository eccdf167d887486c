// svc_run with a socket table of 4,096 serving 2,000 TCP connections at
// once, each making calls: every connection is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "interop/interop.hpp"
#include "platform/os.hpp"
#include "tolvar/rpc.h"

namespace {

namespace os = tolvar::os;

constexpr uint32_t scale_program = PEER_PROGRAM + 0x200;
constexpr int connection_count = 2000;
constexpr int rounds = 3;

// The socket table must be sized before the first server transport of the
// process exists, so this is done before any test runs.
struct table_of_4096 : testing::Environment {
  void SetUp() override {
    RPCInit(nullptr);
    RPCControl(26, 4096);
  }
  void TearDown() override { RPCExit(); }
};
const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new table_of_4096);

void add(svc_request *request, xprt_handle *xprt) {
  int32_t v[2];
  if (request->req_procedure != PEER_PROC_ADD) return (void)svcerr_noproc(xprt);
  if (!svc_getargs(xprt, reinterpret_cast<xdr_proc>(xdr_int), &v[0]) ||
      !svc_getargs(xprt, reinterpret_cast<xdr_proc>(xdr_int), &v[1]))
    return (void)svcerr_decode(xprt);
  int32_t sum = v[0] + v[1];
  svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_int), &sum);
}

void put(std::string &b, uint32_t w) {
  w = htonl(w);
  b.append(reinterpret_cast<char *>(&w), 4);
}

std::string add_record(uint32_t xid, int32_t a, int32_t b) {
  std::string body;
  for (uint32_t w : {xid, 0u, 2u, scale_program, 1u, PEER_PROC_ADD, 0u, 0u, 0u, 0u, uint32_t(a), uint32_t(b)})
    put(body, w);
  std::string record;
  put(record, 0x80000000u | uint32_t(body.size()));
  return record + body;
}

// One reply record: answers the xid and the sum, or false.
bool read_reply(int fd, uint32_t *xid, int32_t *sum) {
  unsigned char buffer[64];
  size_t got = 0, want = 4;
  while (got < want) {
    ssize_t n = recv(fd, buffer + got, want - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
    if (got == 4) want = 4 + (ntohl(*reinterpret_cast<uint32_t *>(buffer)) & 0x7FFFFFFF);
    if (want > sizeof buffer) return false;
  }
  if (want != 4 + 28) return false; // xid, REPLY, accepted, verifier, SUCCESS, sum
  uint32_t words[8];
  std::memcpy(words, buffer + 4, 28);
  *xid = ntohl(words[0]);
  *sum = int32_t(ntohl(words[6]));
  return ntohl(words[5]) == 0;
}

// Serves what is ready now from the calling thread; the loop's thread must
// have stopped, since the transport table belongs to one thread at a time.
void serve_ready_once() {
  std::vector<uint32_t> ready(size_t(RPCControl(25, 0)) + 1);
  const socket_set *registered = svc_getfdset(nullptr);
  ready[0] = registered->fd_count;
  std::memcpy(&ready[1], registered->fd_array, sizeof(SOCKET) * registered->fd_count);
  auto *set = reinterpret_cast<socket_set *>(ready.data());
  timeval wait = {0, 50000};
  if (os::select(0, reinterpret_cast<os::socket_list *>(set), nullptr, nullptr, &wait) > 0) svc_getreqset(set);
}

TEST(ServerScale, TwoThousandConnectionsAreAllServed) {
  INTEROP_REQUIRED();
  ASSERT_EQ(RPCControl(25, 0), 4096);
  rlimit files{8192, 8192};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  xprt_handle *listener = svctcp_create(INVALID_SOCKET, 0, 0);
  ASSERT_NE(listener, nullptr);
  ASSERT_EQ(svc_register(listener, scale_program, 1, add, 0), 1);
  const int before = xprt_count(XPRT_KIND_TCP_CONN);
  HANDLE thread = svc_mt_server_run(svc_run);
  ASSERT_NE(thread, nullptr);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener->xp_local_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> peers;
  auto start = std::chrono::steady_clock::now();
  // In batches, so that the listen queue never overflows. While the loop runs
  // on its thread the test reads nothing of the library's: a batch is known
  // to be accepted once its last connection, queued last, has been answered.
  constexpr uint32_t warm_up = 0xFFFF0000u;
  for (int batch = 0; batch < connection_count; batch += 500) {
    for (int i = batch; i < batch + 500; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      timeval limit = {20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << i;
      peers.push_back(fd);
    }
    std::string record = add_record(warm_up + uint32_t(batch), batch, 0);
    ASSERT_EQ(send(peers.back(), record.data(), record.size(), 0), ssize_t(record.size()));
    uint32_t xid = 0;
    int32_t sum = 0;
    ASSERT_TRUE(read_reply(peers.back(), &xid, &sum)) << "batch " << batch << " not accepted";
    EXPECT_EQ(xid, warm_up + uint32_t(batch));
  }
  int answered = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < connection_count; ++i) {
      std::string record = add_record(uint32_t(round * connection_count + i), i, round);
      ASSERT_EQ(send(peers[size_t(i)], record.data(), record.size(), 0), ssize_t(record.size()));
    }
    for (int i = 0; i < connection_count; ++i) {
      uint32_t xid = 0;
      int32_t sum = 0;
      ASSERT_TRUE(read_reply(peers[size_t(i)], &xid, &sum)) << "connection " << i << " starved in round " << round;
      EXPECT_EQ(xid, uint32_t(round * connection_count + i));
      EXPECT_EQ(sum, i + round);
      ++answered;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d calls on %d connections in %.2f s\n", answered, connection_count, seconds);
  svc_mt_interrupt(0);
  for (int i = 0; i < 500 && svc_mt_check_status() == 0; ++i) os::Sleep(10);
  ASSERT_NE(svc_mt_check_status(), 0);
  os::CloseHandle(thread);

  // every connection was accepted, and each closed one goes again
  EXPECT_EQ(xprt_count(XPRT_KIND_TCP_CONN), before + connection_count);
  for (int fd : peers) close(fd);
  for (int i = 0; i < 200 && xprt_count(XPRT_KIND_TCP_CONN) > before; ++i) serve_ready_once();
  EXPECT_EQ(xprt_count(XPRT_KIND_TCP_CONN), before);
  svc_unregister(scale_program, 1);
  svc_destroy(listener);
}

} // namespace
