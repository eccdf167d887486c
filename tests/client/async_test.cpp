// The asynchronous handle: replies matched in any order, time-outs of each
// call, cancellation, a connection that ends under calls in flight, the
// bound, resends, a program's own loop, and what it refuses.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "client_test.hpp"
#include "fake_peer.hpp"

namespace {

using namespace client_test;
namespace os = tolvar::os;
using fake::bytes;
using fake::words;
using answer = fake::tcp_server::answer;
constexpr uint32_t program = 0x20000099u;

// What completions saw, by call id, in the order they ran.
struct outcomes {
  // The two error fields are copied out here, so a test can look at them after the completion has
  // returned without holding on to the rpc_error pointer.
  struct one {
    uint32_t id;
    rpc_status status;
    int32_t error_number;
  };
  std::vector<one> seen;
  // The context is the outcomes object itself. It has to outlive the handle, because
  // clnt_async_destroy also runs this function for a call that is still in flight.
  static void done(void *context, uint32_t id, const rpc_error *error) {
    static_cast<outcomes *>(context)->seen.push_back({id, error->status, error->error_number});
  }
  rpc_status status_of(uint32_t id) const {
    for (const one &o : seen)
      if (o.id == id) return o.status;
    // No completion with this id has run. The value -1 is none of the statuses the tests expect,
    // so a missing completion fails the comparison.
    return static_cast<rpc_status>(-1);
  }
};

// Waits until `count` completions have been seen, or two seconds.
void wait_for(rpc_async_client *c, const outcomes &o, size_t count) {
  // 200 turns of at most 10 ms make up the two seconds. Giving up is not reported, so a test
  // checks o.seen or the results afterwards. More completions than `count` may have run when this
  // returns, since one wait can deliver several.
  for (int turn = 0; turn < 200 && o.seen.size() < count; ++turn) clnt_async_wait(c, ms(10));
}

// The parameter is the IP protocol number. Each TEST_P below runs once over TCP and once over UDP,
// and branches on tcp() where the two transports promise different things.
class Async : public library, public ::testing::WithParamInterface<uint32_t> {
protected:
  bool tcp() const { return GetParam() == IPPROTO_TCP; }
  rpc_async_client *connect(sockaddr_in a, uint32_t bound = 0) {
    rpc_async_client *c = clnt_async_create(&a, program, 1, GetParam(), bound);
    // The resend interval exists for UDP alone; on a TCP handle this control is refused, as
    // AsyncRefusals checks. 50 ms keeps a lost datagram from using up the two seconds of wait_for.
    if (c && !tcp()) {
      timeval retry = ms(50);
      clnt_async_control(c, CLNT_SET_RETRY_TIMEOUT, &retry);
    }
    return c;
  }
  // Starts procedure 2, whose reply is the sum of the pair. The result is written when the reply
  // is handled, so `result` and `o` must stay alive until the call has completed. `id` may be null
  // when the test does not need to name the call.
  rpc_status add(rpc_async_client *c, pair *args, int32_t *result, outcomes *o, uint32_t *id, long timeout = 2000) {
    return clnt_async_call(c, 2, filter(xdr_pair), args, filter(xdr_int), result, ms(timeout), outcomes::done, o, id);
  }
};

// A peer of either kind answering through one rule: given every call so
// far, the replies to send now.
struct peer {
  using rule = std::function<std::vector<bytes>(std::vector<bytes> &calls)>;
  // The list of calls is held by a shared_ptr that the server's lambda copies, so it lives on
  // after this constructor. The newest call is at the back when the rule runs. Over UDP a resent
  // datagram is added as well, so the size counts arrivals, not distinct calls.
  explicit peer(bool tcp, rule r) {
    auto state = std::make_shared<std::vector<bytes>>();
    if (tcp)
      t = std::make_unique<fake::tcp_server>([state, r](const bytes &call) {
        state->push_back(call);
        return answer{r(*state)};
      });
    else
      u = std::make_unique<fake::udp_server>([state, r](const bytes &call, const sockaddr_in &) {
        state->push_back(call);
        return r(*state);
      });
  }
  // The constructor fills exactly one of `t` and `u`, so a null `t` means the UDP server is there.
  sockaddr_in address() const { return t ? t->address() : u->address(); }
  std::unique_ptr<fake::tcp_server> t;
  std::unique_ptr<fake::udp_server> u;
};

TEST_P(Async, RepliesInAnyOrderReachTheirCalls) {
  constexpr int n = 8;
  // nothing until all have come, then every reply, last call first
  peer server(tcp(), [](std::vector<bytes> &calls) {
    std::vector<bytes> replies;
    // Equality, not >=, makes the whole batch go out once: a further arrival would take the size
    // past n and get no replies.
    if (calls.size() == n)
      for (auto it = calls.rbegin(); it != calls.rend(); ++it) replies.push_back(fake::sum_reply(*it));
    return replies;
  });
  rpc_async_client *c = connect(server.address());
  ASSERT_NE(c, nullptr);
  outcomes o;
  pair args[n];
  int32_t results[n] = {};
  uint32_t ids[n];
  for (int i = 0; i < n; ++i) {
    // Different arguments give different sums, so a reply handed to the wrong call shows up: call
    // 3 must end with 103, call 4 with 104.
    args[i] = {i, 100};
    ASSERT_EQ(add(c, &args[i], &results[i], &o, &ids[i]), RPC_STAT_SUCCESS);
  }
  // Read before the first wait, while the server's replies are still unhandled, so all eight calls
  // must count as in flight.
  uint32_t in_flight = 0;
  ASSERT_EQ(clnt_async_control(c, CLNT_ASYNC_GET_IN_FLIGHT, &in_flight), 1);
  EXPECT_EQ(in_flight, uint32_t{n});
  wait_for(c, o, n);
  ASSERT_EQ(o.seen.size(), size_t{n});
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(o.status_of(ids[i]), RPC_STAT_SUCCESS);
    EXPECT_EQ(results[i], i + 100);
  }
  // TCP keeps the order of the replies, so the last call, answered first, completes first.
  // Datagrams may overtake one another, so nothing is asked of the order over UDP.
  if (tcp()) {
    EXPECT_EQ(o.seen.front().id, ids[n - 1]); // in the order they came
  }
  EXPECT_EQ(clnt_async_wait(c, ms(0)), 0); // nothing in flight: at once
  clnt_async_destroy(c);
}

TEST_P(Async, EachCallHasItsOwnTimeOut) {
  // answers the calls whose first argument is even, never the others
  peer server(tcp(), [](std::vector<bytes> &calls) {
    std::vector<bytes> replies;
    // Byte 40 is where the arguments start: six header words take 24 bytes, and an empty
    // credential and an empty verifier take 8 bytes each.
    if (fake::word_at(calls.back(), 40) % 2 == 0) replies.push_back(fake::sum_reply(calls.back()));
    return replies;
  });
  rpc_async_client *c = connect(server.address());
  ASSERT_NE(c, nullptr);
  outcomes o;
  // With the rule above, 1 and 3 are odd and stay unanswered, while 2 is even and gets the sum 2 +
  // 0 = 2.
  pair short_silent{1, 0}, long_silent{3, 0}, answered{2, 0};
  int32_t r1 = 0, r2 = 0, r3 = 0;
  uint32_t id_short, id_long, id_answered;
  ASSERT_EQ(add(c, &short_silent, &r1, &o, &id_short, 100), RPC_STAT_SUCCESS);
  ASSERT_EQ(add(c, &long_silent, &r2, &o, &id_long, 60000), RPC_STAT_SUCCESS);
  ASSERT_EQ(add(c, &answered, &r3, &o, &id_answered, 60000), RPC_STAT_SUCCESS);
  // The two completions awaited are the reply to `answered` and the 100 ms time-out of
  // `short_silent`. The 60 second call must not be ended by either.
  wait_for(c, o, 2);
  ASSERT_EQ(o.seen.size(), 2u);
  EXPECT_EQ(o.status_of(id_short), RPC_STAT_TIMED_OUT);
  EXPECT_EQ(o.status_of(id_answered), RPC_STAT_SUCCESS);
  EXPECT_EQ(r3, 2);
  // the long one is still in flight; the next wait tells how long until it ends
  timeval next;
  ASSERT_EQ(clnt_async_control(c, CLNT_ASYNC_GET_NEXT_WAIT, &next), 1);
  // Over TCP the next thing due is the end of the 60 second call, so well over 30 seconds must
  // remain. Over UDP a resend falls due much sooner and shortens the wait.
  if (tcp()) {
    EXPECT_GT(next.tv_sec, 30);
  } else {
    EXPECT_LE(next.tv_sec, 1); // the next resend
  }
  // A wait that runs out with a call still in flight returns 0, the number of completions, and
  // leaves the call as it was.
  EXPECT_EQ(clnt_async_wait(c, ms(20)), 0);
  // destroy completes what is left, once
  clnt_async_destroy(c);
  ASSERT_EQ(o.seen.size(), 3u);
  EXPECT_EQ(o.status_of(id_long), RPC_STAT_CANCELLED);
}

TEST_P(Async, CancelledCallsCompleteAtOnceAndTheirRepliesAreDropped) {
  peer server(tcp(), [](std::vector<bytes> &calls) {
    std::vector<bytes> replies;
    // Both replies are held back until the second call arrives, so the reply to the cancelled call
    // is sent after the cancel and meets a handle that has forgotten its id.
    if (calls.size() == 2)
      for (const bytes &call : calls) replies.push_back(fake::sum_reply(call));
    return replies;
  });
  rpc_async_client *c = connect(server.address());
  ASSERT_NE(c, nullptr);
  outcomes o;
  pair a{1, 1}, b{2, 2};
  int32_t ra = 0, rb = 0;
  uint32_t ida, idb;
  ASSERT_EQ(add(c, &a, &ra, &o, &ida), RPC_STAT_SUCCESS);
  // The cancel runs the completion before it returns: o.seen already has its entry on the next
  // line, with no wait in between.
  EXPECT_EQ(clnt_async_cancel(c, ida), 1);
  ASSERT_EQ(o.seen.size(), 1u);
  EXPECT_EQ(o.status_of(ida), RPC_STAT_CANCELLED);
  // A call that has completed can't be cancelled again, and an id with one bit changed matches no
  // call. Both return 0 and add no completion.
  EXPECT_EQ(clnt_async_cancel(c, ida), 0);
  EXPECT_EQ(clnt_async_cancel(c, ida ^ 0x100000u), 0);
  ASSERT_EQ(add(c, &b, &rb, &o, &idb), RPC_STAT_SUCCESS);
  wait_for(c, o, 2);
  EXPECT_EQ(o.status_of(idb), RPC_STAT_SUCCESS);
  EXPECT_EQ(rb, 4);
  // Had the late reply been decoded into the cancelled call's result, `ra` would be 1 + 1 = 2.
  EXPECT_EQ(ra, 0); // the cancelled call's reply came, and went nowhere
  EXPECT_EQ(o.seen.size(), 2u);
  clnt_async_destroy(c);
}

TEST_P(Async, TheBoundOfCallsInFlight) {
  peer server(tcp(), [](std::vector<bytes> &calls) { return std::vector<bytes>{fake::sum_reply(calls.back())}; });
  rpc_async_client *c = connect(server.address(), 2);
  ASSERT_NE(c, nullptr);
  uint32_t bound = 0;
  ASSERT_EQ(clnt_async_control(c, CLNT_ASYNC_GET_IN_FLIGHT_BOUND, &bound), 1);
  EXPECT_EQ(bound, 2u);
  outcomes o;
  pair args[3] = {{1, 0}, {2, 0}, {3, 0}};
  int32_t results[3] = {};
  uint32_t ids[3];
  ASSERT_EQ(add(c, &args[0], &results[0], &o, &ids[0]), RPC_STAT_SUCCESS);
  ASSERT_EQ(add(c, &args[1], &results[1], &o, &ids[1]), RPC_STAT_SUCCESS);
  // The third call is over the bound of two and is refused on the spot. A refused call gets no
  // completion, so `args[2]` and `results[2]` are free to be used again below.
  EXPECT_EQ(add(c, &args[2], &results[2], &o, &ids[2]), RPC_STAT_CANT_SEND);
  rpc_error e;
  clnt_async_geterr(c, &e);
  // RPC_STAT_CANT_SEND alone does not say why. The error number WSAEWOULDBLOCK marks a full
  // handle, where the caller can wait for a completion and try again.
  EXPECT_EQ(e.error_number, os::WSAEWOULDBLOCK);
  // One completion frees one place, which is enough for the third call to be accepted.
  wait_for(c, o, 1);
  ASSERT_EQ(add(c, &args[2], &results[2], &o, &ids[2]), RPC_STAT_SUCCESS);
  wait_for(c, o, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i], i + 1);
  clnt_async_destroy(c);
}

TEST_P(Async, AProgramsOwnLoopWaitsOnTheSocket) {
  peer server(tcp(), [](std::vector<bytes> &calls) { return std::vector<bytes>{fake::sum_reply(calls.back())}; });
  rpc_async_client *c = connect(server.address());
  ASSERT_NE(c, nullptr);
  SOCKET s = INVALID_SOCKET;
  ASSERT_EQ(clnt_async_control(c, CLNT_GET_SOCKET, &s), 1);
  timeval next;
  ASSERT_EQ(clnt_async_control(c, CLNT_ASYNC_GET_NEXT_WAIT, &next), 1);
  // A tv_sec of -1 means there is no deadline at all. A loop must not hand it to select as a
  // time-out.
  EXPECT_EQ(next.tv_sec, -1); // nothing in flight
  outcomes o;
  pair args{20, 22};
  int32_t result = 0;
  ASSERT_EQ(add(c, &args, &result, &o, nullptr), RPC_STAT_SUCCESS);
  for (int turn = 0; turn < 200 && o.seen.empty(); ++turn) {
    ASSERT_EQ(clnt_async_control(c, CLNT_ASYNC_GET_NEXT_WAIT, &next), 1);
    // Takes the shorter of the handle's next deadline and 10 ms, comparing seconds first and then
    // microseconds: 2 s left gives a slice of 10 ms, 3 ms left gives 3 ms. The loop stops once the
    // call has completed, so the -1 of an idle handle is not expected here.
    timeval slice = std::min(next, ms(10), [](const timeval &x, const timeval &y) {
      return x.tv_sec < y.tv_sec || (x.tv_sec == y.tv_sec && x.tv_usec < y.tv_usec);
    });
    os::socket_list readable{1, {s}};
    // The zero wait handles what has arrived and runs the completions without blocking; the
    // blocking is done by select.
    if (os::select(0, &readable, nullptr, nullptr, &slice) > 0) clnt_async_wait(c, ms(0));
  }
  ASSERT_EQ(o.seen.size(), 1u);
  EXPECT_EQ(result, 42);
  clnt_async_destroy(c);
}

TEST_P(Async, CompletionsStartCallsAndADestroyTheyAskForWaits) {
  peer server(tcp(), [](std::vector<bytes> &calls) { return std::vector<bytes>{fake::sum_reply(calls.back())}; });
  rpc_async_client *c = connect(server.address());
  ASSERT_NE(c, nullptr);
  // each completion starts the next call until five have run, then asks
  // for the destroy; a wait inside a completion is refused
  struct chain {
    // The handle is kept in the context because the completion itself calls into it. Each result
    // becomes the next `a` while `b` stays 1, so the sums run 1, 2, 3, 4, 5 over the five calls.
    rpc_async_client *c;
    pair args{0, 1};
    int32_t result = 0;
    int runs = 0;
    int32_t inner_wait = 0;
    static void done(void *context, uint32_t, const rpc_error *error) {
      auto *self = static_cast<chain *>(context);
      ++self->runs;
      // A failed call ends the chain without starting another, so `runs` stays below 5 and the
      // test fails instead of going on.
      if (error->status != RPC_STAT_SUCCESS) return;
      self->inner_wait = clnt_async_wait(self->c, ms(0));
      self->args.a = self->result;
      if (self->runs == 5) {
        // This runs inside clnt_async_wait, which still needs the handle, so the destroy has to
        // take effect only after the completion has returned. Nothing may be started on the handle
        // after it, hence the return.
        clnt_async_destroy(self->c);
        return;
      }
      // The same argument and result storage serves all five calls. That works because the next
      // call starts only after the previous one has completed.
      clnt_async_call(self->c, 2, filter(xdr_pair), &self->args, filter(xdr_int), &self->result, ms(2000), done, self,
                      nullptr);
    }
  } ch{c};
  ASSERT_EQ(clnt_async_call(c, 2, filter(xdr_pair), &ch.args, filter(xdr_int), &ch.result, ms(2000), chain::done, &ch,
                            nullptr),
            RPC_STAT_SUCCESS);
  // the handle is gone after the fifth run: wait through it only until then
  for (int turn = 0; turn < 200 && ch.runs < 5; ++turn) clnt_async_wait(c, ms(10));
  // There is no clnt_async_destroy at the end of this test: the fifth completion has already asked
  // for it, and a second one would use a handle that is gone.
  EXPECT_EQ(ch.runs, 5);
  EXPECT_EQ(ch.result, 5);
  EXPECT_EQ(ch.inner_wait, -1);
}

// The name function makes the instances read as tcp and udp in the test names instead of as bare
// indexes.
INSTANTIATE_TEST_SUITE_P(Transports, Async, ::testing::Values(uint32_t{IPPROTO_TCP}, uint32_t{IPPROTO_UDP}),
                         [](const auto &info) { return info.param == IPPROTO_TCP ? "tcp" : "udp"; });

class AsyncTcp : public library {
protected:
  rpc_async_client *connect(const fake::tcp_server &server) {
    sockaddr_in a = server.address();
    return clnt_async_create(&a, program, 1, IPPROTO_TCP, 0);
  }
  // The 60 second time-out is far beyond the two seconds of wait_for, so a completion seen by
  // these tests comes from the connection and not from the clock.
  rpc_status add(rpc_async_client *c, pair *args, int32_t *result, outcomes *o) {
    return clnt_async_call(c, 2, filter(xdr_pair), args, filter(xdr_int), result, ms(60000), outcomes::done, o,
                           nullptr);
  }
};

TEST_F(AsyncTcp, ADroppedConnectionCompletesEveryCallInFlight) {
  // the peer goes away on the third call, with none answered
  auto count = std::make_shared<int>(0);
  // The second member of the answer ends the connection. It is true for the third call alone, and
  // the empty reply list leaves all three unanswered.
  fake::tcp_server server([count](const bytes &) { return answer{{}, ++*count == 3}; });
  rpc_async_client *c = connect(server);
  ASSERT_NE(c, nullptr);
  outcomes o;
  pair args{1, 2};
  int32_t results[3];
  for (int32_t &r : results) ASSERT_EQ(add(c, &args, &r, &o), RPC_STAT_SUCCESS);
  wait_for(c, o, 3);
  ASSERT_EQ(o.seen.size(), 3u);
  for (const auto &one : o.seen) {
    EXPECT_EQ(one.status, RPC_STAT_CANT_RECV);
    EXPECT_EQ(one.error_number, os::WSAECONNRESET);
  }
  // The handle does not reconnect. A new call on it is refused at once with the same status and,
  // as the unchanged count shows, gets no completion.
  EXPECT_EQ(add(c, &args, &results[0], &o), RPC_STAT_CANT_RECV);
  EXPECT_EQ(o.seen.size(), 3u);
  clnt_async_destroy(c);
}

// A string result of `length` bytes, sent as fragments of `piece` bytes.
bytes fragmented_string_reply(const bytes &call, uint32_t length, uint32_t piece) {
  // An XDR string is a length word followed by its bytes, so the length goes in as the first word
  // of the results.
  bytes record = fake::success_reply(call, words{}.u32(length).data);
  // The bytes are rounded up to a multiple of four, as XDR requires: a length of 5 takes (5 + 3) /
  // 4 * 4 = 8 bytes, and 1000 stays 1000.
  record.resize(record.size() + (length + 3) / 4 * 4, 'x');
  bytes out;
  for (size_t at = 0; at < record.size(); at += piece) {
    const size_t n = std::min<size_t>(piece, record.size() - at);
    const bool last = at + n == record.size();
    // Each fragment starts with a word whose top bit marks the last one and whose other 31 bits
    // are its size: a last piece of 6 bytes has 0x80000006, an earlier piece of 7 bytes has
    // 0x00000007.
    out = words{}.append(out).u32((last ? 0x80000000u : 0) | static_cast<uint32_t>(n)).data;
    out.insert(out.end(), record.begin() + static_cast<long>(at), record.begin() + static_cast<long>(at + n));
  }
  return out;
}

// The string bound is set far above all the lengths used here, so in RecordsOfEveryShape it is the
// record bound that refuses a reply.
int32_t xdr_long_text(xdr_stream *xdrs, char **text) { return xdr_string(xdrs, text, 1u << 30); }

TEST_F(AsyncTcp, RecordsOfEveryShape) {
  // A max_record of 0 leaves the handle's own bound in place. In the last row no single fragment
  // exceeds 4096: four of 1000 bytes still fit, and the fifth brings the total to 5000, so the
  // bound must be kept over the sum.
  struct shape {
    const char *name;
    uint32_t length, piece, max_record;
    rpc_status status;
  } shapes[] = {
      {"one fragment", 1000, 1u << 30, 0, RPC_STAT_SUCCESS},
      {"small fragments", 1000, 7, 0, RPC_STAT_SUCCESS},
      {"longer than the receive buffer", 600000, 100000, 0, RPC_STAT_SUCCESS},
      {"one fragment past the bound", 5000, 1u << 30, 4096, RPC_STAT_CANT_RECV},
      {"fragments adding up past the bound", 5000, 1000, 4096, RPC_STAT_CANT_RECV},
  };
  for (const shape &s : shapes) {
    fake::tcp_server server([&](const bytes &call) {
      answer a;
      // The bytes already carry their fragment headers, so they go into `raw` and not into the
      // list of replies.
      a.raw = fragmented_string_reply(call, s.length, s.piece);
      return a;
    });
    rpc_async_client *c = connect(server);
    ASSERT_NE(c, nullptr);
    uint32_t max_record = s.max_record;
    if (max_record) {
      ASSERT_EQ(clnt_async_control(c, CLNT_ASYNC_SET_MAX_RECORD, &max_record), 1);
    }
    outcomes o;
    // A null pointer makes xdr_string allocate the text while decoding, which is why the
    // successful rows release it with xdr_free.
    char *text = nullptr;
    pair args{0, 0};
    ASSERT_EQ(clnt_async_call(c, 2, filter(xdr_pair), &args, filter(xdr_long_text), &text, ms(5000), outcomes::done, &o,
                              nullptr),
              RPC_STAT_SUCCESS);
    wait_for(c, o, 1);
    ASSERT_EQ(o.seen.size(), 1u) << s.name;
    EXPECT_EQ(o.seen[0].status, s.status) << s.name;
    if (s.status == RPC_STAT_SUCCESS) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::strlen(text), s.length) << s.name;
      xdr_free(filter(xdr_long_text), &text);
    } else {
      EXPECT_EQ(o.seen[0].error_number, os::WSAEMSGSIZE) << s.name;
    }
    clnt_async_destroy(c);
  }
}

TEST_F(AsyncTcp, RepliesThatDoNotDecode) {
  // a reply cut inside its results, one with another id, garbage, then a
  // denied one: the calls end with their own status, the stream in step
  fake::tcp_server server([](const bytes &call) {
    const uint32_t which = fake::word_at(call, 40);
    // The string claims 100 bytes but only one word of four follows, so the record ends in the
    // middle of the results.
    if (which == 0) return answer{{fake::success_reply(call, words{}.u32(100).u32(0x41414141).data)}};
    bytes other = fake::word_reply(call, 1);
    // The id is the first word of a reply. Flipping its top bit gives an id that neither call has,
    // so this reply must be dropped without ending a call.
    other[0] ^= 0x80;
    bytes denied = fake::reply_to(call, words{}.u32(1).u32(1).u32(1).u32(4).data); // AUTH_ERROR, why 4
    // Three records are sent for one call: the stranger's id, a single word too short to be a
    // reply, and the denial. The call can reach its own status only if the first two are skipped
    // whole.
    return answer{{other, words{}.u32(7).data, denied}};
  });
  rpc_async_client *c = connect(server);
  ASSERT_NE(c, nullptr);
  outcomes o;
  char *text = nullptr;
  pair cut{0, 0}, refused{1, 0};
  uint32_t id_cut, id_refused;
  ASSERT_EQ(clnt_async_call(c, 2, filter(xdr_pair), &cut, filter(xdr_long_text), &text, ms(5000), outcomes::done, &o,
                            &id_cut),
            RPC_STAT_SUCCESS);
  ASSERT_EQ(clnt_async_call(c, 2, filter(xdr_pair), &refused, filter(xdr_long_text), &text, ms(5000), outcomes::done,
                            &o, &id_refused),
            RPC_STAT_SUCCESS);
  wait_for(c, o, 2);
  EXPECT_EQ(o.status_of(id_cut), RPC_STAT_CANT_DECODE_RES);
  EXPECT_EQ(text, nullptr); // what the filter took was released
  EXPECT_EQ(o.status_of(id_refused), RPC_STAT_AUTH_ERROR);
  clnt_async_destroy(c);
}

TEST_F(library, AsyncUdpResendsAndIgnoresStrangers) {
  fake::udp_server stranger([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  auto count = std::make_shared<int>(0);
  // drops the first datagram; answers the second, after a forged reply from
  // another port
  SOCKET forger = os::default_calls().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  fake::udp_server server([count, forger](const bytes &call, const sockaddr_in &from) {
    if (++*count == 1) return std::vector<bytes>{};
    // The forged reply has the right id and a valid result, and it is sent first. Its source port
    // is all that gives it away: if it were accepted, the result would be 666 instead of 42.
    bytes forged = fake::word_reply(call, 666);
    os::default_calls().sendto(forger, reinterpret_cast<const char *>(forged.data()), static_cast<int>(forged.size()),
                               0, reinterpret_cast<const sockaddr *>(&from), sizeof from);
    return std::vector<bytes>{fake::sum_reply(call)};
  });
  sockaddr_in a = server.address();
  rpc_async_client *c = clnt_async_create(&a, program, 1, IPPROTO_UDP, 0);
  ASSERT_NE(c, nullptr);
  // A resend every 30 ms or so fits many times into the 5 second time-out, so the dropped first
  // datagram does not end the call.
  timeval retry = ms(30);
  ASSERT_EQ(clnt_async_control(c, CLNT_SET_RETRY_TIMEOUT, &retry), 1);
  outcomes o;
  pair args{40, 2};
  int32_t result = 0;
  ASSERT_EQ(
      clnt_async_call(c, 2, filter(xdr_pair), &args, filter(xdr_int), &result, ms(5000), outcomes::done, &o, nullptr),
      RPC_STAT_SUCCESS);
  wait_for(c, o, 1);
  ASSERT_EQ(o.seen.size(), 1u);
  EXPECT_EQ(o.seen[0].status, RPC_STAT_SUCCESS);
  EXPECT_EQ(result, 42);
  // At least two, because a further resend may leave before the answer is handled.
  EXPECT_GE(server.received().size(), 2u);
  // an argument longer than a datagram is refused at once
  std::vector<char> big(9000, 'y');
  // Ends the text, which makes it a string of 8999 characters.
  big.back() = 0;
  char *text = big.data();
  EXPECT_EQ(clnt_async_call(c, 2, filter(xdr_long_text), &text, nullptr, nullptr, ms(100), outcomes::done, &o, nullptr),
            RPC_STAT_CANT_ENCODE_ARGS);
  clnt_async_destroy(c);
  os::default_calls().closesocket(forger);
}

TEST_F(library, AsyncRefusals) {
  fake::tcp_server server([](const bytes &call) { return answer{{fake::sum_reply(call)}}; });
  sockaddr_in a = server.address();
  // Each row spoils one argument. The creation must return null and leave its reason in
  // get_rpc_createerr; protocol 1 is neither TCP (6) nor UDP (17).
  struct creation {
    sockaddr_in *address;
    uint32_t protocol, bound;
    rpc_status status;
  } creations[] = {
      {nullptr, IPPROTO_TCP, 0, RPC_STAT_SYSTEM_ERROR},
      {&a, 1, 0, RPC_STAT_UNKNOWN_PROTO},
      {&a, IPPROTO_TCP, CLNT_ASYNC_MAX_IN_FLIGHT + 1, RPC_STAT_SYSTEM_ERROR},
  };
  for (const creation &k : creations) {
    EXPECT_EQ(clnt_async_create(k.address, program, 1, k.protocol, k.bound), nullptr);
    EXPECT_EQ(get_rpc_createerr()->status, k.status);
  }
  // Names under .invalid are reserved and do not resolve, so the lookup fails on any network.
  EXPECT_EQ(clnt_async_create_host("no-such-host.invalid", program, 1, "tcp", 0), nullptr);
  EXPECT_EQ(get_rpc_createerr()->status, RPC_STAT_UNKNOWN_HOST);

  // The port follows the address after one more dot, as a single decimal number, as in
  // 127.0.0.1.5000.
  const std::string host = "127.0.0.1." + std::to_string(server.port());
  rpc_async_client *c = clnt_async_create_host(host.c_str(), program, 1, "tcp", 0);
  ASSERT_NE(c, nullptr);
  outcomes o;
  pair args{1, 2};
  int32_t result;
  // The refusals from here on are told by the return value alone. No completion may run for them,
  // which the empty o.seen confirms before the handle is destroyed.
  EXPECT_EQ(clnt_async_call(nullptr, 2, filter(xdr_pair), &args, filter(xdr_int), &result, ms(100), outcomes::done, &o,
                            nullptr),
            RPC_STAT_INVALID_CLIENT);
  EXPECT_EQ(clnt_async_call(c, 2, filter(xdr_pair), &args, filter(xdr_int), &result, ms(100), nullptr, &o, nullptr),
            RPC_STAT_INVALID_CLIENT);
  EXPECT_EQ(clnt_async_call(c, 2, nullptr, &args, filter(xdr_int), &result, ms(100), outcomes::done, &o, nullptr),
            RPC_STAT_CANT_ENCODE_ARGS);
  EXPECT_EQ(clnt_async_wait(nullptr, ms(0)), -1);
  EXPECT_EQ(clnt_async_cancel(nullptr, 1), 0);
  EXPECT_EQ(clnt_async_control(c, 9999, &result), 0);
  EXPECT_EQ(clnt_async_control(c, CLNT_SET_RETRY_TIMEOUT, &result), 0); // UDP only
  rpc_error e;
  clnt_async_geterr(nullptr, &e);
  EXPECT_EQ(e.status, RPC_STAT_INVALID_CLIENT);
  clnt_async_destroy(nullptr);
  EXPECT_TRUE(o.seen.empty());
  clnt_async_destroy(c);

  // Without a current task the library counts as not initialized. The creation error is copied
  // while the task is still null, and the task is put back before the check so that the rest of
  // the test and the fixture find it again.
  rpc_task *task = tolvar::rpc_current_task;
  tolvar::rpc_current_task = nullptr;
  EXPECT_EQ(clnt_async_create(&a, program, 1, IPPROTO_TCP, 0), nullptr);
  const rpc_createerr fallback = *get_rpc_createerr();
  tolvar::rpc_current_task = task;
  EXPECT_EQ(fallback.status, RPC_STAT_NOT_INITIALIZED);
}

} // namespace
