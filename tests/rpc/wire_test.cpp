// The library's messages as an independent dissector (Wireshark's tshark)
// reads them: calls with both flavors and every kind of reply, as UDP
// datagrams and as record-marked TCP segments, in a capture file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "rpc/message.hpp"
#include "tests/rpc/fixtures.hpp"
#include "tests/rpc/pcap_file.hpp"

using namespace rpc_test;
namespace os = tolvar::os;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t program = 0x20000099; // no dissector knows it: no argument decoding
// The capture uses this as the server's port, and dissect() names the same number in both "-d"
// options. The two must agree, because the port is what tells tshark to decode the payload as RPC.
constexpr uint16_t server_port = 7777;

// One captured frame: its direction, the RPC message without any record mark, and the tshark
// fields to compare. Fields left out of the map are not checked, so a message lists just what it
// is meant to prove.
struct wire_message {
  bool to_server;
  bytes payload;
  std::map<std::string, std::string> expect; // field -> value, occurrences joined by ","
};

// Eight padded digits, as tshark prints these fields: 0x1001 becomes "0x00001001". The
// authentication stamp is compared in the same form.
std::string hex_xid(uint32_t xid) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08x", xid);
  return s;
}

// Runs a filter over a memory stream and copies out the bytes up to the final stream position. A
// message must fit in the 1024-byte buffer; a filter that returns false records a test failure,
// yet what was written so far is still returned.
template <typename F> bytes encode(F &&body) {
  char buffer[1024];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
  EXPECT_TRUE(body(&xdrs));
  bytes out(buffer, buffer + xdrs.ops->get_pos(&xdrs));
  xdrs.ops->destroy(&xdrs);
  return out;
}

// A call the way a client handle builds it: the pre-encoded header, the
// procedure, then whatever the authentication handle marshals.
wire_message handle_call(uint32_t xid, uint32_t proc, auth_handle *auth) {
  // Neither the message type nor the RPC version is set here. The expectations of "0" and "2"
  // below therefore also test what xdr_callhdr writes for them.
  rpc_msg m{};
  m.xid = xid;
  m.call.prog = program;
  m.call.vers = 1;
  bytes payload =
      encode([&](xdr_stream *x) { return xdr_callhdr(x, &m) && xdr_u_long(x, &proc) && auth->ops->marshal(auth, x); });
  return {true,
          payload,
          {{"rpc.xid", hex_xid(xid)},
           {"rpc.msgtyp", "0"},
           {"rpc.version", "2"},
           {"rpc.program", std::to_string(program)},
           {"rpc.programversion", "1"},
           {"rpc.procedure", std::to_string(proc)}}};
}

// Completes a reply prepared by accepted() or denied() and encodes it at once. The results entry
// points at a local variable, so the encoding has to happen before this function returns.
wire_message reply(uint32_t xid, rpc_msg m, std::map<std::string, std::string> expect) {
  m.xid = xid;
  m.mtype = REPLY;
  uint32_t result = 0xC0FFEE;
  // the arms share storage: only a success carries results
  if (m.reply.stat == MSG_ACCEPTED && m.reply.accepted.stat == SUCCESS)
    m.reply.accepted.results = {&result, reinterpret_cast<xdr_proc>(xdr_u_long)};
  expect["rpc.xid"] = hex_xid(xid);
  expect["rpc.msgtyp"] = "1";
  return {false, encode([&](xdr_stream *x) { return xdr_replymsg(x, &m); }), expect};
}

// The bounds are used for PROG_MISMATCH alone; for the other states they are ignored and the
// zeroed message is left as it is.
rpc_msg accepted(accept_stat stat, uint32_t low = 0, uint32_t high = 0) {
  rpc_msg m{};
  m.reply.stat = MSG_ACCEPTED;
  m.reply.accepted.stat = stat;
  if (stat == PROG_MISMATCH) m.reply.accepted.mismatch_info = {low, high};
  return m;
}

// The second argument has two meanings: the lowest supported version for RPC_MISMATCH, otherwise
// the authentication status. The arms are written one at a time, according to the status that
// selects them.
rpc_msg denied(reject_stat stat, uint32_t low_or_why, uint32_t high = 0) {
  rpc_msg m{};
  m.reply.stat = MSG_DENIED;
  m.reply.rejected.stat = stat;
  if (stat == RPC_MISMATCH)
    m.reply.rejected.mismatch_info = {low_or_why, high};
  else
    m.reply.rejected.why = static_cast<auth_stat>(low_or_why);
  return m;
}

// The fields run year, month, day of week, day, hour, minute, second and millisecond, so this is
// Tuesday 19 November 2024, 08:30:00. The expected stamp in conversation() is worked out from the
// same numbers and must change with them.
os::SYSTEMTIME clock_now{2024, 11, 2, 19, 8, 30, 0, 0};
void fixed_clock(os::SYSTEMTIME *t) { *t = clock_now; }

// Builds the messages in capture order: one call without authentication, one AUTH_UNIX call, then
// eight call and reply pairs, 18 in all. check() matches frames to this list by index, so the
// order matters. The clock must already be fixed, because the AUTH_UNIX credential carries a time
// stamp.
std::vector<wire_message> conversation() {
  std::vector<wire_message> out;
  auth_handle *none = authnone_create();
  out.push_back(handle_call(0x1001, 0, none));
  // Two occurrences are expected, the credential's flavor and then the verifier's.
  out.back().expect["rpc.auth.flavor"] = "0,0";

  // The AUTH_UNIX call goes through the whole-message filter instead.
  const int32_t gids[] = {4, 24, 27};
  auth_handle *unix_auth = authunix_create("tolvar-host", 1000, 100, 3, gids);
  EXPECT_NE(unix_auth, nullptr);
  if (unix_auth == nullptr) return out;
  rpc_msg m{};
  m.xid = 0x1002;
  m.mtype = CALL;
  m.call = {2, program, 1, 3, unix_auth->cred, unix_auth->verf};
  // Minutes since the start of the month in the low part: (19 * 24 + 8) * 60 + 30 = 27870, or
  // 0x6cde. Year, month and day of week are summed into the upper 16 bits: 2037, or 0x7f5.
  // Together they give 0x07f56cde.
  uint32_t stamp = (19u * 24 + 8) * 60 + 30 + ((2024u + 11 + 2) << 16);
  out.push_back({true,
                 encode([&](xdr_stream *x) { return xdr_call_message(x, &m); }),
                 {{"rpc.xid", hex_xid(0x1002)},
                  {"rpc.msgtyp", "0"},
                  {"rpc.program", std::to_string(program)},
                  {"rpc.programversion", "1"},
                  {"rpc.procedure", "3"},
                  {"rpc.auth.flavor", "1,0"},
                  {"rpc.auth.stamp", hex_xid(stamp)},
                  {"rpc.auth.machinename", "tolvar-host"},
                  {"rpc.auth.uid", "1000"},
                  {"rpc.auth.gid", "100,4,24,27"}}});
  // The message took its credential and verifier from this handle, so the handle is released only
  // after the encoding above.
  unix_auth->ops->destroy(unix_auth);

  // Every reply answers a call of its own, so the dissector can pair them.
  struct {
    rpc_msg msg;
    std::map<std::string, std::string> expect;
  } replies[] = {
      {accepted(SUCCESS), {{"rpc.replystat", "0"}, {"rpc.state_accept", "0"}}},
      {accepted(PROG_UNAVAIL), {{"rpc.replystat", "0"}, {"rpc.state_accept", "1"}}},
      {accepted(PROG_MISMATCH, 2, 3),
       {{"rpc.state_accept", "2"}, {"rpc.programversion.min", "2"}, {"rpc.programversion.max", "3"}}},
      {accepted(PROC_UNAVAIL), {{"rpc.state_accept", "3"}}},
      {accepted(GARBAGE_ARGS), {{"rpc.state_accept", "4"}}},
      {accepted(SYSTEM_ERR), {{"rpc.state_accept", "5"}}},
      {denied(RPC_MISMATCH, 2, 2),
       {{"rpc.replystat", "1"}, {"rpc.state_reject", "0"}, {"rpc.version.min", "2"}, {"rpc.version.max", "2"}}},
      {denied(AUTH_ERROR, AUTH_REJECTEDCRED),
       {{"rpc.replystat", "1"}, {"rpc.state_reject", "1"}, {"rpc.state_auth", "102"}}},
  };
  // Incremented before each call, so the pairs use 0x2001 to 0x2008, clear of the two single
  // calls. The reply repeats the xid of the call just before it.
  uint32_t xid = 0x2000;
  for (auto &r : replies) {
    out.push_back(handle_call(++xid, 1, none));
    out.push_back(reply(xid, r.msg, r.expect));
  }
  return out;
}

// Prefixes the TCP record mark: the top bit says this is the last fragment, the other 31 bits hold
// its length. A 40-byte message gets 0x80000028, and tshark should then show a fragment length of
// 40.
bytes record_marked(const bytes &message) {
  return units({0x80000000u | static_cast<uint32_t>(message.size())}) + message;
}

// The order here is the column order of tshark's output, and dissect() splits lines by the same
// list. A field used in an expectation must also appear here, or it reads as empty and the
// comparison fails.
const char *fields[] = {"rpc.xid",
                        "rpc.fraglen",
                        "rpc.msgtyp",
                        "rpc.version",
                        "rpc.program",
                        "rpc.programversion",
                        "rpc.procedure",
                        "rpc.auth.flavor",
                        "rpc.auth.stamp",
                        "rpc.auth.machinename",
                        "rpc.auth.uid",
                        "rpc.auth.gid",
                        "rpc.replystat",
                        "rpc.state_accept",
                        "rpc.state_reject",
                        "rpc.state_auth",
                        "rpc.version.min",
                        "rpc.version.max",
                        "rpc.programversion.min",
                        "rpc.programversion.max",
                        "_ws.malformed",
                        "_ws.expert.severity"};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Wire : public testing::Test {
protected:
  fs::path dir;
  std::optional<tolvar::test::swapped<decltype(os::call_table::GetSystemTime)>> clock;

  void SetUp() override {
    // A Windows process cannot start the system's tshark.
    uint32_t uid, gid, groups[1];
    int count;
    // Called with room for no groups, since only success or failure matters here.
    if (!os::unix_identity(&uid, &gid, groups, &count, 0)) GTEST_SKIP() << "tshark is not reachable from here";
    if (std::system("tshark -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    // Set only after both skips, so TearDown() can tell from an empty path that there is nothing
    // to remove. The process id keeps test programs running at the same time apart.
    dir = fs::temp_directory_path() / ("tolvar_wire_" + std::to_string(os::GetCurrentProcessId()));
    fs::create_directories(dir);
    clock.emplace(os::calls.GetSystemTime, fixed_clock);
  }
  void TearDown() override {
    clock.reset();
    // A failed test keeps its directory, so the capture named in the failure message can still be
    // opened.
    if (!dir.empty() && !HasFailure()) fs::remove_all(dir);
  }

  // Runs the dissector over the file and answers one field map per frame.
  std::vector<std::map<std::string, std::string>> dissect(const fs::path &capture) {
    std::string command = "tshark -n -r \"" + capture.string() +
                          "\" -o rpc.dissect_unknown_programs:TRUE -d udp.port==" + std::to_string(server_port) +
                          ",rpc -d tcp.port==" + std::to_string(server_port) +
                          ",rpc -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    // Adds one "-e" per field, which fixes the columns that the parser below relies on.
    for (const char *f : fields) command += std::string(" -e ") + f;
    fs::path out = dir / "fields.txt", err = dir / "stderr.txt";
    command += " >\"" + out.string() + "\" 2>\"" + err.string() + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(err);
    std::vector<std::map<std::string, std::string>> frames;
    std::istringstream lines(slurp(out));
    for (std::string line; std::getline(lines, line);) {
      std::map<std::string, std::string> frame;
      size_t start = 0;
      // Absent fields leave empty columns. If a line runs out of tabs, start stays at its end and
      // the remaining fields become empty strings.
      for (const char *f : fields) {
        size_t end = line.find('\t', start);
        frame[f] = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? line.size() : end + 1;
      }
      frames.push_back(frame);
    }
    return frames;
  }

  // Writes the conversation to a capture, has tshark read it back, and compares frame by frame.
  // The ASSERT macros return from this function on failure, so frames are not indexed when their
  // number differs from the messages.
  void check(const char *transport, bool tcp) {
    SCOPED_TRACE(transport);
    pcap_file capture(40001, server_port);
    std::vector<wire_message> messages = conversation();
    for (auto &m : messages) {
      if (tcp) {
        capture.tcp(m.to_server, record_marked(m.payload));
        // The mark's length excludes its own four bytes, so the bare payload size is expected.
        m.expect["rpc.fraglen"] = std::to_string(m.payload.size());
      } else {
        capture.udp(m.to_server, m.payload);
      }
    }
    fs::path file = dir / (std::string(transport) + ".pcap");
    ASSERT_TRUE(capture.save(file.string()));
    auto frames = dissect(file);
    ASSERT_EQ(frames.size(), messages.size()) << "capture kept in " << file.string();
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i + 1 << " in " << file.string());
      EXPECT_EQ(frames[i]["_ws.malformed"], "");
      // One frame can have several severities joined by commas, hence a search instead of a
      // comparison.
      EXPECT_EQ(frames[i]["_ws.expert.severity"].find("8388608"), std::string::npos) << "dissector reported an error";
      for (auto &[field, value] : messages[i].expect) {
        // the dissector shows version and procedure again in the program's own subtree
        std::string got = frames[i][field];
        // Keeps the first occurrence, so "1,1" is compared as "1"; a value without a comma stays
        // whole.
        if (field == "rpc.programversion" || field == "rpc.procedure") got = got.substr(0, got.find(','));
        EXPECT_EQ(got, value) << field;
      }
    }
  }
};

} // namespace

TEST_F(Wire, UdpDatagramsDissectAsOncRpc) { check("udp", false); }

TEST_F(Wire, TcpRecordsDissectAsOncRpc) { check("tcp", true); }
