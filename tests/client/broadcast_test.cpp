// The indirect call's filters and the broadcast. Two in-process
// portmappers on the loopback address stand for the hosts of the local
// network (the interop tests use real hosts): whatever the broadcast sends
// to 255.255.255.255 goes to each of them instead, and nothing else leaves
// the loopback network.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/broadcast.hpp"
#include "client_test.hpp"
#include "fake_peer.hpp"
#include "support/ui_recorder.hpp"

using namespace client_test;
using fake::bytes;
using fake::words;
namespace os = tolvar::os;
using clock_type = std::chrono::steady_clock;

namespace {

// Tests clnt_broadcast and the filters xdr_rmtcall_args and xdr_rmtcallres. The filter tests use
// memory streams alone, while the broadcast tests run on the Broadcast fixture, which swaps
// network_sendto into the library's call table. A call then travels to the handlers of the two
// fake hosts, and the replies they build with answer_from come back to collect, which records them
// in answers and compares their number with enough. The hook and the routine are plain functions,
// so this state is global and SetUp resets it; start_hosts must run before a broadcast for anyone
// to receive it.
constexpr uint32_t program = 0x20000055u;

// Writes or reads three integers, 12 bytes on the wire, and stops at the first one that fails.
int32_t xdr_three(xdr_stream *xdrs, int32_t *v) {
  return xdr_int(xdrs, &v[0]) && xdr_int(xdrs, &v[1]) && xdr_int(xdrs, &v[2]);
}

TEST(RmtcallXdr, ArgumentsAreCountedOpaqueBytes) {
  int32_t three[3] = {7, -1, 40};
  call_args args{program, 3, 9, 0, three, filter(xdr_three)};
  char buffer[64];
  // The fill makes sure that a word the filter fails to write cannot pass for a zero.
  std::memset(buffer, 0xAA, sizeof buffer);
  xdr_stream xs;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  ASSERT_EQ(xdr_rmtcall_args(&xs, &args), 1);
  // The caller passed 0: the filter measures the encoded arguments itself and stores 3 * 4 = 12
  // back.
  EXPECT_EQ(args.arg_len, 12u);
  // the stream ends right after the arguments
  ASSERT_EQ(xs.ops->get_pos(&xs), 28u);
  const bytes wire(buffer, buffer + 28);
  // Program, version, procedure and length take 16 bytes and the arguments 12, which makes the 28
  // above.
  const uint32_t expected[] = {program, 3, 9, 12, 7, 0xFFFFFFFFu, 40};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(fake::word_at(wire, 4 * i), expected[i]) << i;

  int32_t decoded[3] = {};
  call_args back{0, 0, 0, 0, decoded, filter(xdr_three)};
  xdrmem_create(&xs, buffer, 28, XDR_OP_DECODE);
  ASSERT_EQ(xdr_rmtcall_args(&xs, &back), 1);
  EXPECT_EQ(std::tie(back.prog, back.vers, back.proc, back.arg_len), std::make_tuple(program, 3u, 9u, 12u));
  EXPECT_EQ(std::memcmp(decoded, three, sizeof three), 0);

  // arguments that do not fit, or no filter at all
  xdrmem_create(&xs, buffer, 24, XDR_OP_ENCODE);
  // With 24 bytes, the four header words and two integers fit, and the third integer does not.
  EXPECT_EQ(xdr_rmtcall_args(&xs, &args), 0);
  call_args no_filter{program, 3, 9, 0, three, nullptr};
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  EXPECT_EQ(xdr_rmtcall_args(&xs, &no_filter), 0);
}

TEST(RmtcallXdr, ResultsCarryThePortAndDecodeIntoTheCallersMemory) {
  // The result length of 12 covers the string's own count word, its 5 characters and 3 bytes of
  // padding.
  const bytes wire = words{}.u32(2049).u32(12).u32(5).u32('a' << 24 | 'b' << 16 | 'c' << 8 | 'd').u32('e' << 24).data;
  char *text = nullptr;
  call_result result{nullptr, 0, &text, filter(xdr_wrapstring)};
  xdr_stream xs;
  xdrmem_create(&xs, reinterpret_cast<char *>(const_cast<uint8_t *>(wire.data())), static_cast<uint32_t>(wire.size()),
                XDR_OP_DECODE);
  ASSERT_EQ(xdr_rmtcallres(&xs, &result), 1);
  // no word of the caller's: decoding allocated one
  ASSERT_NE(result.port_ptr, nullptr);
  EXPECT_EQ(*result.port_ptr, 2049u);
  EXPECT_EQ(result.res_len, 12u);
  EXPECT_STREQ(text, "abcde");
  // a free pass releases the port word and the results (ASan watches)
  EXPECT_EQ(xdr_free(filter(xdr_rmtcallres), &result), 1);
  EXPECT_EQ(result.port_ptr, nullptr);
  EXPECT_EQ(text, nullptr);

  // results cut short: the port word is still handed back for the free pass
  result = call_result{nullptr, 0, &text, filter(xdr_wrapstring)};
  // Six bytes hold the port word and half of the length, so decoding fails after the port has been
  // read.
  xdrmem_create(&xs, reinterpret_cast<char *>(const_cast<uint8_t *>(wire.data())), 6, XDR_OP_DECODE);
  EXPECT_EQ(xdr_rmtcallres(&xs, &result), 0);
  // The free pass must cope with a half-decoded result; text is still null from the pass before.
  EXPECT_EQ(xdr_free(filter(xdr_rmtcallres), &result), 1);
}

// --- the broadcast -------------------------------------------------------

// The hosts a broadcast reaches, and when each broadcast was sent.
std::vector<sockaddr_in> network;
std::vector<clock_type::time_point> broadcasts;
// The broadcasting socket's port, once it has sent (network order).
std::atomic<uint16_t> broadcast_port{0};

int network_sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int to_length) {
  sockaddr_in a;
  std::memcpy(&a, to, sizeof a);
  if (a.sin_addr.s_addr == os::htonl(0xFFFFFFFFu)) {
    EXPECT_EQ(a.sin_port, os::htons(111));
    broadcasts.push_back(clock_type::now());
    sockaddr_in self{};
    int self_length = sizeof self;
    os::default_calls().getsockname(s, reinterpret_cast<sockaddr *>(&self), &self_length);
    broadcast_port = self.sin_port;
    for (const sockaddr_in &host : network)
      os::default_calls().sendto(s, buffer, length, flags, reinterpret_cast<const sockaddr *>(&host), sizeof host);
    return length;
  }
  if (os::ntohl(a.sin_addr.s_addr) >> 24 != 127) {
    ADD_FAILURE() << "a datagram for another network";
    os::default_calls().WSASetLastError(os::WSAENETUNREACH);
    return SOCKET_ERROR;
  }
  return os::default_calls().sendto(s, buffer, length, flags, to, to_length);
}

// The indirect call as a portmapper sees it.
struct indirect_call {
  uint32_t xid, mtype, rpcvers, prog, vers, proc, cred_flavor, verf_flavor;
  uint32_t target_prog, target_vers, target_proc, arg_len;
  bytes args;
};
// Picks the fields out by offset. The credential and the verifier vary in length, so every offset
// after the credential's length word is computed. The bytes must be a whole call, as nothing here
// tests the size before reading.
indirect_call parse(const bytes &c) {
  indirect_call r{};
  r.xid = fake::word_at(c, 0);
  r.mtype = fake::word_at(c, 4);
  r.rpcvers = fake::word_at(c, 8);
  r.prog = fake::word_at(c, 12);
  r.vers = fake::word_at(c, 16);
  r.proc = fake::word_at(c, 20);
  r.cred_flavor = fake::word_at(c, 24);
  // The credential's body starts at byte 32 and is padded to a multiple of 4: a body of 41 bytes
  // takes 44, which puts the verifier at 76.
  size_t at = 32 + ((fake::word_at(c, 28) + 3) & ~3u);
  r.verf_flavor = fake::word_at(c, at);
  // Steps over the verifier's flavor and length words, then its padded body; with an empty body
  // this adds 8.
  at += 8 + ((fake::word_at(c, at + 4) + 3) & ~3u);
  r.target_prog = fake::word_at(c, at);
  r.target_vers = fake::word_at(c, at + 4);
  r.target_proc = fake::word_at(c, at + 8);
  r.arg_len = fake::word_at(c, at + 12);
  r.args.assign(c.begin() + static_cast<long>(at + 16), c.end());
  return r;
}

// Encodes a string as XDR does: a count, the characters, then zeros up to a multiple of 4. "first"
// gives 4 + 8 = 12 bytes with a count of 5.
bytes xdr_text(const std::string &text) {
  bytes out = words{}.u32(static_cast<uint32_t>(text.size())).data;
  out.resize(4 + ((text.size() + 3) & ~size_t{3}));
  std::copy(text.begin(), text.end(), out.begin() + 4);
  return out;
}

// The portmapper's answer: the program's port, then its results.
bytes answer_from(const bytes &call, uint32_t port, const std::string &text) {
  const bytes results = xdr_text(text);
  // The length word counts the encoded results with their padding, not the characters of the text.
  return fake::success_reply(call, words{}.u32(port).u32(static_cast<uint32_t>(results.size())).append(results).data);
}

struct answer_seen {
  uint32_t host;
  uint16_t port;
  std::string text;
  // Gives the ordering that std::set needs and the equality the tests compare with.
  auto operator<=>(const answer_seen &) const = default;
};
std::vector<answer_seen> answers;
size_t enough; // answers after which the routine says so

// Called for each accepted answer; a nonzero return ends the broadcast. The text is copied into
// answers because the decoded string is released once this returns.
int32_t collect(void *results, sockaddr_in *from) {
  char *text = *static_cast<char **>(results);
  answers.push_back({os::ntohl(from->sin_addr.s_addr), os::ntohs(from->sin_port), text ? text : "(null)"});
  return answers.size() >= enough;
}

// Swaps the send hook in for the length of a test and holds the two hosts, which each test starts
// itself with the handlers it needs.
class Broadcast : public library {
protected:
  std::optional<fake::udp_server> first, second;
  // the test's network: datagrams go to the hosts it started
  swapped<decltype(os::call_table::sendto)> network_{os::calls.sendto, network_sendto};

  void SetUp() override {
    library::SetUp();
    network.clear();
    broadcasts.clear();
    answers.clear();
    // One answer from each host is enough unless a test says otherwise.
    enough = 2;
    // The waits are counted in this unit, so 10 instead of 1000 makes them a hundred times
    // shorter. TearDown puts 1000 back, as the variable is shared by the whole process.
    tolvar::client::broadcast_wait_unit_ms = 10;
  }
  void TearDown() override {
    first.reset();
    second.reset();
    tolvar::client::broadcast_wait_unit_ms = 1000;
    library::TearDown();
  }
  // The two hosts, each answering every call with `answer`.
  void start_hosts(fake::udp_server::handler a, fake::udp_server::handler b) {
    first.emplace(std::move(a), 0x7F000001u);
    second.emplace(std::move(b), 0x7F000001u);
    // Replaces the earlier list, so a test may start new hosts in place of old ones.
    network = {first->address(), second->address()};
  }
  static rpc_status add(broadcast_each_fn each, char **text) {
    pair args{40, 2};
    return clnt_broadcast(program, 1, 2, filter(xdr_pair), &args, filter(xdr_wrapstring), text, each);
  }
};

TEST_F(Broadcast, TakesTheAnswerOfEveryHostWithItsProgramsPort) {
  // the real waits: the answers must come within the first (40 ms of the
  // short unit may pass on a loaded machine before the hosts' threads
  // answer), and the broadcast ends as soon as they have
  tolvar::client::broadcast_wait_unit_ms = 1000;
  start_hosts(
      [](const bytes &call, const sockaddr_in &) {
        // strays first: all passed over
        bytes other_xid = answer_from(call, 1, "other call");
        other_xid[3] ^= 1;
        bytes cut = answer_from(call, 1, "cut short");
        cut.resize(cut.size() - 8);
        return std::vector<bytes>{
            bytes{1, 2},
            other_xid,
            fake::reply_to(call, words{}.u32(1).u32(0).u32(0).u32(0).u32(1).data), // PROG_UNAVAIL
            fake::reply_to(call, words{}.u32(1).u32(1).u32(1).u32(1).data),        // denied
            cut,
            answer_from(call, 2001, "first"),
        };
      },
      [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{answer_from(call, 2002, "second")}; });
  char *text = nullptr;
  EXPECT_EQ(add(collect, &text), RPC_STAT_SUCCESS);
  const std::set<answer_seen> seen(answers.begin(), answers.end());
  const std::set<answer_seen> expected{{0x7F000001u, 2001, "first"}, {0x7F000001u, 2002, "second"}};
  EXPECT_EQ(answers.size(), 2u);
  EXPECT_TRUE(seen == expected) << [&] {
    testing::Message m;
    for (const answer_seen &a : answers) m << std::hex << a.host << std::dec << ":" << a.port << " " << a.text << "; ";
    return m;
  }();
  EXPECT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(text, nullptr); // released after each answer

  auto calls = first->received();
  ASSERT_EQ(calls.size(), 1u);
  const indirect_call c = parse(calls[0]);
  EXPECT_EQ(std::tie(c.mtype, c.rpcvers, c.prog, c.vers, c.proc), std::make_tuple(0u, 2u, 100000u, 2u, 5u));
  EXPECT_EQ(c.cred_flavor, 1u); // AUTH_UNIX
  EXPECT_EQ(c.verf_flavor, 0u);
  EXPECT_EQ(std::tie(c.target_prog, c.target_vers, c.target_proc, c.arg_len), std::make_tuple(program, 1u, 2u, 8u));
  EXPECT_EQ(c.args, words{}.u32(40).u32(2).data);
  EXPECT_EQ(second->received(), calls);
}

TEST_F(Broadcast, FirstAnswerThatIsEnoughEndsIt) {
  tolvar::client::broadcast_wait_unit_ms = 1000; // the real waits, as above
  enough = 1;
  start_hosts([](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{answer_from(call, 7, "a")}; },
              [](const bytes &call, const sockaddr_in &) { return std::vector<bytes>{answer_from(call, 7, "b")}; });
  char *text = nullptr;
  EXPECT_EQ(add(collect, &text), RPC_STAT_SUCCESS);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(broadcasts.size(), 1u);
}

TEST_F(Broadcast, WithoutARoutineSendsOnceAndWaitsForNothing) {
  tolvar::client::broadcast_wait_unit_ms = 1000; // the real waits
  start_hosts([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; },
              [](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  const auto start = clock_type::now();
  char *text = nullptr;
  EXPECT_EQ(add(nullptr, &text), RPC_STAT_SUCCESS);
  // The first wait would be 4 units, or 4 seconds, so a finish within 2 shows that no wait took
  // place.
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(broadcasts.size(), 1u);
}

// Six transmissions after growing waits (4, 6, ... 14 units of 10 ms here),
// whether the network is silent or its answers are never enough.
TEST_F(Broadcast, SendsAgainAfterEachWaitUntilTheLast) {
  for (bool answering : {false, true}) {
    SCOPED_TRACE(answering ? "answers never enough" : "silent network");
    fake::udp_server::handler host = [answering](const bytes &call, const sockaddr_in &) {
      return answering ? std::vector<bytes>{answer_from(call, 9, "again")} : std::vector<bytes>{};
    };
    // Starting the hosts again for each round also empties their lists of received calls.
    start_hosts(host, host);
    broadcasts.clear();
    answers.clear();
    // Far above the 12 answers that can arrive, so the routine keeps asking for more.
    enough = 1000;
    char *text = nullptr;
    EXPECT_EQ(add(collect, &text), RPC_STAT_TIMED_OUT);
    ASSERT_EQ(broadcasts.size(), 6u);
    // The five gaps must reach 40, 60, 80, 100 and 120 ms, less 1 ms for timer rounding. The wait
    // of 14 units follows the last send and leaves no gap to measure.
    for (size_t i = 1; i < broadcasts.size(); ++i)
      EXPECT_GE(broadcasts[i] - broadcasts[i - 1],
                std::chrono::milliseconds(10 * (4 + 2 * (i - 1))) - std::chrono::milliseconds(1))
          << i;
    // Two hosts answer each of the six transmissions.
    EXPECT_EQ(answers.size(), answering ? 12u : 0u);
    // one message, sent again unchanged
    const auto calls = first->received();
    ASSERT_EQ(calls.size(), 6u);
    // Equal bytes mean an equal transaction id too, so a late answer to an earlier send still
    // matches.
    for (const bytes &c : calls) EXPECT_EQ(c, calls[0]);
    EXPECT_EQ(text, nullptr);
  }
}

// A sender of 4-byte datagrams every 2 ms does not hold the broadcast past
// its last wait: each wait ends at its own deadline, strays or not. The
// strays stop by themselves after 10 s, long after the broadcast's 540 ms.
TEST_F(Broadcast, StraysThatKeepComingDoNotStretchTheWaits) {
  fake::udp_server::handler silent = [](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; };
  start_hosts(silent, silent);
  broadcast_port = 0;
  std::atomic<bool> ended{false};
  std::thread strays([&ended] {
    SOCKET s = os::default_calls().socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const auto stop = clock_type::now() + std::chrono::seconds(10);
    while (!ended && clock_type::now() < stop) {
      if (broadcast_port != 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = broadcast_port;
        to.sin_addr.s_addr = os::htonl(0x7F000001u);
        os::default_calls().sendto(s, "\1\2\3\4", 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    os::default_calls().closesocket(s);
  });
  const auto start = clock_type::now();
  char *text = nullptr;
  enough = 1;
  const rpc_status status = add(collect, &text);
  const auto took = clock_type::now() - start;
  ended = true;
  strays.join();
  EXPECT_EQ(status, RPC_STAT_TIMED_OUT);
  EXPECT_EQ(broadcasts.size(), 6u);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Faults injected into the platform, each ending the broadcast before or
// after sending, with its report and status; every socket made is closed.
int sockets_open;
// Counts just the sockets really made; together with counted_close the total is back at 0 when
// none is left open.
SOCKET counted_socket(int family, int type, int protocol) {
  SOCKET s = os::default_calls().socket(family, type, protocol);
  if (s != INVALID_SOCKET) ++sockets_open;
  return s;
}
int counted_close(SOCKET s) {
  --sockets_open;
  return os::default_calls().closesocket(s);
}
template <int error> void set_error() { os::default_calls().WSASetLastError(error); }
int32_t refusing_filter(xdr_stream *, void *) { return 0; }
int32_t too_long_filter(xdr_stream *xdrs, void *) {
  static char block[1500];
  return xdr_opaque(xdrs, block, sizeof block);
}

TEST_F(Broadcast, FailuresEndItWithAReportAndAStatus) {
  struct row {
    const char *name;
    void (*inject)();
    xdr_proc args_filter;
    rpc_status status;
    const char *caption;
    const char *text;
  };
  const row rows[] = {
      {"no socket",
       [] {
         os::calls.socket = [](int, int, int) -> SOCKET {
           set_error<os::WSAEMFILE>();
           return INVALID_SOCKET;
         };
       },
       nullptr, RPC_STAT_CANT_SEND, "General RPC Error", "Cannot create socket for broadcast rpc"},
      {"broadcast option refused",
       [] {
         os::calls.setsockopt = [](SOCKET, int, int, const char *, int) {
           set_error<os::WSAENOPROTOOPT>();
           return SOCKET_ERROR;
         };
       },
       nullptr, RPC_STAT_CANT_SEND, "General RPC Error", "Cannot set socket option SO_BROADCAST"},
      {"datagram sent short",
       [] {
         os::calls.sendto = [](SOCKET, const char *, int length, int, const sockaddr *, int) { return length - 1; };
       },
       nullptr, RPC_STAT_CANT_SEND, "General RPC Error", "Cannot send broadcast packet"},
      {"wait fails",
       [] {
         os::calls.select = [](int, os::socket_list *, os::socket_list *, os::socket_list *, const timeval *) {
           set_error<os::WSAENETDOWN>();
           return SOCKET_ERROR;
         };
       },
       nullptr, RPC_STAT_CANT_RECV, "General RPC Error", "Broadcast select problem"},
      {"receive fails",
       [] {
         os::calls.select = [](int, os::socket_list *, os::socket_list *, os::socket_list *, const timeval *) {
           return 1;
         };
         os::calls.recvfrom = [](SOCKET, char *, int, int, sockaddr *, int *) {
           set_error<os::WSAECONNRESET>();
           return SOCKET_ERROR;
         };
       },
       nullptr, RPC_STAT_CANT_RECV, "General RPC Error", "Cannot receive reply to broadcast"},
      {"arguments refused", [] {}, filter(refusing_filter), RPC_STAT_CANT_ENCODE_ARGS, nullptr, nullptr},
      {"arguments too long for a datagram", [] {}, filter(too_long_filter), RPC_STAT_CANT_ENCODE_ARGS, nullptr,
       nullptr},
      {"no buffer memory",
       [] {
         os::calls.calloc = [](size_t count, size_t size) {
           return count * size == 8800 ? nullptr : os::default_calls().calloc(count, size);
         };
       },
       nullptr, RPC_STAT_SYSTEM_ERROR, "Out of memory", "Broadcast failed"},
      {"no credential",
       [] {
         os::calls.gethostname = [](char *, int) {
           set_error<os::WSAENETDOWN>();
           return SOCKET_ERROR;
         };
       },
       nullptr, RPC_STAT_AUTH_ERROR, "General RPC Error", "authunix_create_default: sxn_gethostname failed"},
  };
  rpc_task *task = tolvar::rpc_current_task;
  const int32_t console = task->console_mode;
  task->console_mode = 0;
  task->silent = 0;
  start_hosts([](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; },
              [](const bytes &, const sockaddr_in &) { return std::vector<bytes>{}; });
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    table_scope faults;
    std::optional<tolvar::test::ui_recorder> ui;
    ui.emplace();
    sockets_open = 0;
    os::calls.socket = counted_socket;
    os::calls.closesocket = counted_close;
    r.inject();
    pair args{1, 2};
    char *text = nullptr;
    EXPECT_EQ(clnt_broadcast(program, 1, 2, r.args_filter ? r.args_filter : filter(xdr_pair), &args,
                             filter(xdr_wrapstring), &text, collect),
              r.status);
    EXPECT_EQ(sockets_open, 0);
    if (r.caption) {
      ASSERT_EQ(ui->boxes.size(), 1u);
      EXPECT_EQ(ui->boxes[0].caption, r.caption);
      EXPECT_EQ(ui->boxes[0].text, r.text);
    } else {
      EXPECT_TRUE(ui->boxes.empty());
    }
    ui.reset();
  }
  task->console_mode = console;
  task->silent = 1;
  EXPECT_TRUE(answers.empty());
}

TEST_F(Broadcast, NeedsTheLibrary) {
  rpc_task *task = tolvar::rpc_current_task;
  tolvar::rpc_current_task = nullptr;
  pair args{1, 2};
  const rpc_status status = clnt_broadcast(program, 1, 2, filter(xdr_pair), &args, filter(xdr_void), nullptr, collect);
  tolvar::rpc_current_task = task;
  EXPECT_EQ(status, RPC_STAT_CANT_SEND);
  EXPECT_TRUE(broadcasts.empty());
}

} // namespace
