// The UDP transport's batches: the datagrams that wait are taken in one
// receive, served in arrival order with each call seeing its own sender, and
// their replies leave together, each to its own sender.
#include "server_support.hpp"

#include <vector>

using namespace server_test;
namespace os = tolvar::os;

namespace {

// A program of these tests alone, so that the versions they register do
// not change what the shared test service answers.
constexpr uint32_t batch_prog = prog + 0x100;

uint16_t port_of(SOCKET s) {
  sockaddr_in address{};
  int length = sizeof address;
  os::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
  return os::ntohs(address.sin_port);
}

// Version 1: ADD that notes, for each call, its first argument and the
// sender the transport names during the call.
struct seen_call {
  uint32_t first;
  uint16_t port;
  int peer_len;
};
std::vector<seen_call> seen;

int32_t two_words(xdr_stream *xdrs, uint32_t *words) {
  return xdr_u_long(xdrs, &words[0]) && xdr_u_long(xdrs, &words[1]);
}

void noting_dispatch(svc_request *request, xprt_handle *xprt) {
  uint32_t args[2] = {0, 0};
  if (request->req_procedure != proc_add || !svc_getargs(xprt, (xdr_proc)two_words, args)) {
    svcerr_decode(xprt);
    return;
  }
  seen.push_back({args[0], os::ntohs(xprt->xp_peer_addr.sin_port), xprt->xp_peer_len});
  uint32_t sum = args[0] + args[1];
  svc_sendreply(xprt, (xdr_proc)xdr_u_long, &sum);
}

int counted_receives = 0, counted_sends = 0, replies_sent = 0;
decltype(os::calls.recv_datagrams) real_receive;
decltype(os::calls.send_datagrams) real_send;
int counting_receive(SOCKET s, os::datagram *batch, int count) {
  ++counted_receives;
  return real_receive(s, batch, count);
}
int counting_send(SOCKET s, const os::datagram *batch, int count) {
  ++counted_sends;
  replies_sent += count;
  return real_send(s, batch, count);
}

bool reply_of(const std::string &bytes, uint32_t xid, uint32_t value) {
  reply r;
  return parse(bytes, &r) && r.xid == xid && r.status == SUCCESS && r.rest == std::vector<uint32_t>{value};
}

TEST(UdpBatch, WaitingDatagramsAreServedInOrderAndEachReplyFindsItsSender) {
  ASSERT_EQ(svc_register(nullptr, batch_prog, 1, noting_dispatch, 0), 1);
  xprt_handle *xprt = svcudp_create(INVALID_SOCKET);
  ASSERT_NE(xprt, nullptr);
  constexpr int peers = 6;
  udp_peer peer[peers];
  // A transport grows its batch as bursts fill it: a few bursts first.
  for (int burst = 0; burst < 4; ++burst) {
    for (udp_peer &p : peer) p.send_to(xprt->xp_local_port, call({.xid = 1, .prog = batch_prog, .proc = proc_add}));
    std::string bytes;
    for (udp_peer &p : peer) ASSERT_TRUE(serve_and_receive(p, &bytes));
  }
  seen.clear();

  real_receive = os::calls.recv_datagrams;
  real_send = os::calls.send_datagrams;
  swapped receive(os::calls.recv_datagrams, counting_receive);
  swapped send(os::calls.send_datagrams, counting_send);
  // Interleaved: a datagram too short for a call, which is dropped, and a
  // call of a program nobody serves, which is answered with the others.
  for (int i = 0; i < peers; ++i) {
    peer[i].send_to(xprt->xp_local_port,
                    call({.xid = uint32_t(100 + i), .prog = batch_prog, .proc = proc_add, .args = {uint32_t(i), 10}}));
    if (i == 2) peer[i].send_to(xprt->xp_local_port, std::string(15, 'x'));
    if (i == 4) peer[i].send_to(xprt->xp_local_port, call({.xid = 999, .prog = batch_prog + 1}));
  }
  ASSERT_GT(serve(2000), 0);
  EXPECT_EQ(counted_receives, 1);
  EXPECT_EQ(counted_sends, 1);
  EXPECT_EQ(replies_sent, peers + 1);
  ASSERT_EQ(seen.size(), size_t(peers));
  for (int i = 0; i < peers; ++i) {
    EXPECT_EQ(seen[i].first, uint32_t(i)) << i;
    EXPECT_EQ(seen[i].port, port_of(peer[i].s)) << i;
    EXPECT_EQ(seen[i].peer_len, int(sizeof(sockaddr_in))) << i;
    std::string bytes;
    ASSERT_TRUE(peer[i].receive(&bytes, 2000)) << i;
    EXPECT_TRUE(reply_of(bytes, uint32_t(100 + i), uint32_t(i + 10))) << i;
    if (i == 4) {
      reply r;
      ASSERT_TRUE(peer[i].receive(&bytes, 2000) && parse(bytes, &r));
      EXPECT_EQ(r.xid, 999u);
      EXPECT_EQ(r.status, uint32_t(PROG_UNAVAIL));
    }
    EXPECT_FALSE(peer[i].receive(&bytes, 0)) << i;
  }
  svc_destroy(xprt);
}

// A routine that answers three times sends every reply, in order, though
// the first waited for its batch.
void twice_dispatch(svc_request *, xprt_handle *xprt) {
  for (uint32_t n = 1; n <= 3; ++n) svc_sendreply(xprt, (xdr_proc)xdr_u_long, &n);
}

TEST(UdpBatch, FurtherRepliesToOneCallLeaveAfterTheFirst) {
  ASSERT_EQ(svc_register(nullptr, batch_prog, 2, twice_dispatch, 0), 1);
  xprt_handle *xprt = svcudp_create(INVALID_SOCKET);
  ASSERT_NE(xprt, nullptr);
  udp_peer a, b;
  a.send_to(xprt->xp_local_port, call({.xid = 7, .prog = batch_prog, .vers = 2}));
  std::string bytes;
  ASSERT_TRUE(serve_and_receive(a, &bytes));
  // a batch has room for two from the start: both datagrams are taken at once
  a.send_to(xprt->xp_local_port, call({.xid = 8, .prog = batch_prog, .vers = 2}));
  b.send_to(xprt->xp_local_port, call({.xid = 9, .prog = batch_prog, .vers = 2}));
  for (uint32_t n = 2; n <= 3; ++n) ASSERT_TRUE(a.receive(&bytes, 2000) && reply_of(bytes, 7, n));
  ASSERT_GT(serve(2000), 0);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(a.receive(&bytes, 2000) && reply_of(bytes, 8, n)) << n;
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(b.receive(&bytes, 2000) && reply_of(bytes, 9, n)) << n;
  svc_destroy(xprt);
}

} // namespace
