// One budget for what all buffered connections hold (RPCControl 34): the
// connection that asks for more than is left is ended, and the others keep
// what they have and are served.
#include "server_support.hpp"
#include "runtime/task.hpp"
#include "support/pipes/one_byte_pipe.hpp"

#include <chrono>

using namespace server_test;
namespace os = tolvar::os;
using clock_type = std::chrono::steady_clock;

namespace {

struct small_budget {
  uint32_t saved = tolvar::rpc_current_task->tcp_record_limit;
  small_budget() {
    RPCControl(30, 1);
    RPCControl(34, 4 << 20);
  }
  ~small_budget() {
    RPCControl(34, 256 << 20);
    tolvar::rpc_current_task->tcp_record_limit = saved;
  }
};

// Serves until done() holds, for at most 5 s.
template <typename F> bool serve_until(F done) {
  for (auto end = clock_type::now() + std::chrono::seconds(5); clock_type::now() < end;) {
    if (done()) return true;
    serve(10);
  }
  return done();
}

TEST(BufferedBudget, TheConnectionAskingForMoreThanIsLeftIsEnded) {
  if (one_byte_pipe_installed()) GTEST_SKIP() << "megabytes a byte at a time outlast the test's waits";
  EXPECT_EQ(RPCControl(34, (1 << 20) - 1), 0); // below 1 MiB: refused
  small_budget on;
  serve(0);
  const int before = xprt_count(XPRT_KIND_TCP_CONN);
  // a call of 3 MiB (a null call with data after its header), all but its
  // last bytes sent: the connection holds most of the budget
  std::string big = call({.xid = 77});
  big.resize(3u << 20, '\0');
  std::string record = tcp_peer::record(big);
  tcp_peer first(tcp_transport()->xp_local_port);
  first.send_raw(record.substr(0, record.size() - 100));
  ASSERT_TRUE(serve_until([&] { return xprt_count(XPRT_KIND_TCP_CONN) == before + 1; }));
  for (int i = 0; i < 50; ++i) serve(10);
  // a second connection's 2 MiB do not fit what is left: it is the one ended
  std::string other = tcp_peer::record(std::string(2u << 20, '\0'));
  tcp_peer second(tcp_transport()->xp_local_port);
  second.send_raw(other.substr(0, other.size() - 100));
  EXPECT_TRUE(second.closed_by_server(0) || serve_until([&] { return second.closed_by_server(0); }));
  // the first completes its call and is answered
  first.send_raw(record.substr(record.size() - 100));
  std::string bytes;
  reply r;
  ASSERT_TRUE(serve_and_receive(first, &bytes, 5000));
  ASSERT_TRUE(parse(bytes, &r));
  EXPECT_EQ(r.xid, 77u);
}

} // namespace
