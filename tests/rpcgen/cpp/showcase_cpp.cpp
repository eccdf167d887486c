// showcase.x through the C++ back end: the value types round-tripped in
// memory (a list of a million nodes too), a server of C++ classes, and a
// client calling any showcase server (this one, or the C back end's) one
// call at a time, with callbacks and with futures, many in flight.
//
//   showcase_cpp                   serves over UDP and TCP (local only), prints its ports
//   showcase_cpp local             the in-memory checks
//   showcase_cpp call HOST PROTO   calls the server at HOST
// (the arguments of run/run.sh's server and client)
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "showcase.hpp"

namespace {

using namespace showcase;
using tolvar::cxx::reply;

int failures = 0;
#define CHECK(condition)                                                                                               \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      std::printf("%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                                              \
      ++failures;                                                                                                      \
    }                                                                                                                  \
  } while (0)

record sample() {
  record r;
  r.i = -7;
  r.u = 7;
  r.h = -(int64_t{1} << 40);
  r.uh = uint64_t{1} << 63;
  r.b = true;
  r.sh = shape::TRIANGLE;
  r.c = -3;
  r.uc = 250;
  r.s = -300;
  r.us = 60000;
  r.n = "label";
  r.dg[3] = 9;
  r.bl = {1, 2, 3, 4, 5};
  r.q = {1, 2, 3, 4};
  r.cs = {10, 20};
  r.ints = {1, 2, 3};
  r.list.emplace();
  r.list->value = 1;
  r.list->next = std::make_unique<node>();
  r.list->next->value = 2;
  r.v.set_radius(5);
  r.fl.set_bits(0xff);
  r.point.x = 3;
  r.choice.set_one(1);
  r.colour = record_colour::GREEN;
  r.free_text = "free";
  return r;
}

template <typename T> std::vector<char> encoded(const T &value, bool *ok) {
  std::vector<char> buffer(1 << 16);
  xdr_stream x;
  xdrmem_create(&x, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_OP_ENCODE);
  *ok = encode(&x, value);
  buffer.resize(x.ops->get_pos(&x));
  return buffer;
}

void local() {
  bool ok = false;
  const std::vector<char> bytes = encoded(sample(), &ok);
  CHECK(ok);
  record back;
  xdr_stream x;
  std::vector<char> in = bytes;
  xdrmem_create(&x, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  CHECK(decode(&x, back));
  CHECK(back.i == -7 && back.uh == uint64_t{1} << 63 && back.sh == shape::TRIANGLE && back.us == 60000);
  CHECK(back.n == "label" && back.bl.size() == 5 && back.ints.size() == 3 && back.free_text == "free");
  CHECK(back.list && back.list->next && back.list->next->value == 2 && !back.list->next->next);
  CHECK(back.v.kind() == shape::CIRCLE && back.v.radius() == 5);
  CHECK(back.colour == record_colour::GREEN);
  bool again_ok = false;
  CHECK(encoded(back, &again_ok) == bytes && again_ok);

  // a union holds only its discriminant's arm
  value v;
  v.set_radius(1);
  bool refused = false;
  try {
    (void)v.text();
  } catch (const std::bad_variant_access &) {
    refused = true;
  }
  CHECK(refused);
  CHECK(v.select(shape::SQUARE) && v.text().empty());
  CHECK(!v.select(static_cast<shape>(99)) || value::arm_for(static_cast<shape>(99)) != 0);
  // bounds are checked at encode: a name of 17 characters does not go
  record too_long = sample();
  too_long.n = std::string(LABEL_MAX + 1, 'x');
  bool long_ok = true;
  encoded(too_long, &long_ok);
  CHECK(!long_ok);

  // a long list goes by loops: encoded, decoded and released without a
  // recursion as deep
  node head;
  node *tail = &head;
  for (int i = 1; i < 1000000; ++i) {
    tail->next = std::make_unique<node>();
    tail = tail->next.get();
    tail->value = i;
  }
  std::vector<char> big(1000000 * 16);
  xdrmem_create(&x, big.data(), static_cast<uint32_t>(big.size()), XDR_OP_ENCODE);
  CHECK(encode(&x, head));
  const uint32_t length = x.ops->get_pos(&x);
  node copy;
  xdrmem_create(&x, big.data(), length, XDR_OP_DECODE);
  CHECK(decode(&x, copy));
  int count = 0;
  for (const node *p = &copy; p; p = p->next.get()) ++count;
  CHECK(count == 1000000);
}

// The C server's answers, from C++ classes.
class server_v1 final : public SHOWCASE_V1_server {
  reply<tolvar::cxx::none> NOTHING() override { return {}; }
  reply<record> ECHO(record arg) override { return arg; }
  reply<int32_t> LENGTH(node arg) override {
    int32_t n = 1;
    for (const node *p = arg.next.get(); p; p = p->next.get()) ++n;
    return n;
  }
  reply<int64_t> ADD(int32_t a, int64_t b) override { return a + b; }
  reply<name> GREET(std::string who) override { return ("hi " + who).substr(0, LABEL_MAX); }
  reply<value> CHOOSE(shape kind, int32_t n) override {
    value v;
    if (!v.select(kind)) return reply<value>::refuse(tolvar::cxx::refusal::garbage_arguments);
    if (kind == shape::CIRCLE) v.radius() = n;
    if (kind == shape::SQUARE) v.text() = "square";
    if (kind == shape::TRIANGLE) v.text() = "triangle";
    return v;
  }
};

class server_v2 final : public SHOWCASE_V2_server {
  reply<quad> QUADRUPLE(quad q) override {
    for (int32_t &n : q) n *= 4;
    return q;
  }
};

void stop(int) { svc_mt_interrupt(2); }

int serve() {
  xprt_handle *udp = svcudp_create(INVALID_SOCKET);
  xprt_handle *tcp = svctcp_create(INVALID_SOCKET, 0, 0);
  server_v1 v1;
  server_v2 v2;
  if (!udp || !tcp || !v1.serve_on(udp) || !v1.serve_on(tcp) || !v2.serve_on(udp) || !v2.serve_on(tcp)) return 1;
  std::printf("udp port %u\ntcp port %u\n", static_cast<unsigned>(udp->xp_local_port),
              static_cast<unsigned>(tcp->xp_local_port));
  std::fflush(stdout);
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  svc_run();
  return 0;
}

int call(const char *host, const char *protocol) {
  SHOWCASE_V1_client c(host, protocol);
  if (!c) {
    std::printf("%s\n", clnt_spcreateerror(nullptr));
    return 1;
  }
  CHECK(c.NOTHING().ok());
  auto echoed = c.ECHO(sample());
  CHECK(echoed.ok() && echoed.value.n == "label" && echoed.value.list && echoed.value.list->next);
  node three;
  three.next = std::make_unique<node>();
  three.next->next = std::make_unique<node>();
  auto length = c.LENGTH(three);
  CHECK(length.ok() && length.value == 3);
  auto sum = c.ADD(40, int64_t{1} << 40);
  CHECK(sum.ok() && sum.value == (int64_t{1} << 40) + 40);
  auto greeting = c.GREET("there");
  CHECK(greeting.ok() && greeting.value == "hi there");
  auto square = c.CHOOSE(shape::SQUARE, 0);
  CHECK(square.ok() && square.value.kind() == shape::SQUARE && square.value.text() == "square");
  auto circle = c.CHOOSE(shape::CIRCLE, 12);
  CHECK(circle.ok() && circle.value.radius() == 12);
  SHOWCASE_V2_client c2(host, protocol);
  auto q = c2.QUADRUPLE(quad{1, 2, 3, 4});
  CHECK(q.ok() && q.value[3] == 16);

  // many in flight: callbacks and futures, completed by wait()
  SHOWCASE_V1_async_client a(host, protocol, 16);
  CHECK(static_cast<bool>(a));
  int greeted = 0;
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    const std::string who = "n" + std::to_string(i);
    rpc_status s;
    while ((s = a.GREET(who, [&greeted, who](tolvar::cxx::result<name> &&r) {
             if (r.ok() && r.value == "hi " + who) ++greeted;
           })) == RPC_STAT_CANT_SEND)
      a.wait(timeval{1, 0}); // the bound of 16: wait for room
    CHECK(s == RPC_STAT_SUCCESS);
  }
  a.drain(timeval{5, 0});
  CHECK(greeted == 64);
  // a start past the bound would be refused at once, in the future too:
  // there is room now
  auto future_sum = a.ADD(1, 2);
  a.drain(timeval{5, 0});
  CHECK(future_sum.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  auto got = future_sum.get();
  CHECK(got.ok() && got.value == 3);
  if (!got.ok()) std::printf("ADD: %s\n", clnt_sperrno(got.status));
  return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  if (!RPCInit(nullptr)) return 1;
  int rc = 2;
  if (argc == 2 && std::strcmp(argv[1], "local") == 0) {
    local();
    rc = failures ? 1 : 0;
  } else if (argc == 1) {
    rc = serve();
  } else if (argc == 4 && std::strcmp(argv[1], "call") == 0) {
    rc = call(argv[2], argv[3]);
  }
  RPCExit();
  if (rc == 0 && argc == 4) std::printf("%s %s: every call answered\n", argv[2], argv[3]);
  return rc;
}
