// Reply messages on the wire, and what a client makes of them.
#include <cstring>
#include <functional>

#include "rpc/message.hpp"
#include "tests/rpc/fixtures.hpp"

using namespace rpc_test;

namespace {

// Needs static storage: accepted() puts its address into messages that are encoded after that
// function has returned.
uint32_t result_value = 42;

rpc_msg reply_of(reply_stat stat) {
  rpc_msg m{};
  m.xid = 0x0A0B0C0D;
  m.mtype = REPLY;
  m.reply.stat = stat;
  return m;
}

// Builds on reply_of, whose zeroed record leaves the verifier as AUTH_NONE with length 0; on the
// wire that is two zero units ahead of the accept status. Statuses other than SUCCESS and
// PROG_MISMATCH carry nothing further, so an unknown one such as 7 ends with its own number.
rpc_msg accepted(accept_stat stat) {
  rpc_msg m = reply_of(MSG_ACCEPTED);
  m.reply.accepted.stat = stat;
  if (stat == SUCCESS) {
    m.reply.accepted.results.object = &result_value;
    m.reply.accepted.results.filter = reinterpret_cast<xdr_proc>(xdr_u_long);
  } else if (stat == PROG_MISMATCH) {
    m.reply.accepted.mismatch_info = {2, 3};
  }
  return m;
}

// Only RPC_MISMATCH gets a version range. Any other status, even an undefined one such as 4, is
// given a reason.
rpc_msg denied(reject_stat stat) {
  rpc_msg m = reply_of(MSG_DENIED);
  m.reply.rejected.stat = stat;
  if (stat == RPC_MISMATCH)
    m.reply.rejected.mismatch_info = {2, 2};
  else
    m.reply.rejected.why = AUTH_REJECTEDCRED;
  return m;
}

// One row serves both directions: msg must encode to exactly wire, and decoding wire must give
// back the fields of msg.
struct reply_case {
  const char *name;
  rpc_msg msg;
  bytes wire;
};

// The transaction id and the message type, REPLY being 1; every expected reply starts with these 8
// bytes.
const bytes head = units({0x0A0B0C0D, 1});

// After the head, an accepted reply has the units reply status 0, verifier flavor, verifier length
// and accept status, then whatever the status calls for. Program mismatch is thus 0, 0, 0, 2
// followed by the range 2, 3. A denied reply has no verifier: 1, the reject status, then the range
// or the reason.
std::vector<reply_case> reply_cases() {
  return {
      {"success", accepted(SUCCESS), head + units({0, 0, 0, 0, 42})},
      {"program unavailable", accepted(PROG_UNAVAIL), head + units({0, 0, 0, 1})},
      {"program mismatch", accepted(PROG_MISMATCH), head + units({0, 0, 0, 2, 2, 3})},
      {"procedure unavailable", accepted(PROC_UNAVAIL), head + units({0, 0, 0, 3})},
      {"garbage arguments", accepted(GARBAGE_ARGS), head + units({0, 0, 0, 4})},
      {"system error", accepted(SYSTEM_ERR), head + units({0, 0, 0, 5})},
      {"unknown accept status", accepted(static_cast<accept_stat>(7)), head + units({0, 0, 0, 7})},
      {"RPC mismatch", denied(RPC_MISMATCH), head + units({1, 0, 2, 2})},
      // the library's own reason number travels as it is
      {"auth error", denied(AUTH_ERROR), head + units({1, 1, 102})},
  };
}

} // namespace

TEST(ReplyMessage, EncodesAndDecodesEveryArm) {
  for (auto &c : reply_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(xdr_replymsg, &c.msg), c.wire);

    bytes wire = c.wire;
    uint32_t result = 0;
    rpc_msg m{};
    // The wire does not say what type the results have, so the caller supplies the target and its
    // filter before decoding. They are set for every row because the status is not known until it
    // has been read.
    m.reply.accepted.results = {&result, reinterpret_cast<xdr_proc>(xdr_u_long)};
    xdr_stream xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(wire.data()), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE);
    ASSERT_EQ(xdr_replymsg(&xdrs, &m), 1);
    // Ending exactly at the last byte shows that the chosen arm read all its fields and nothing
    // beyond them.
    EXPECT_EQ(xdrs.ops->get_pos(&xdrs), wire.size());
    EXPECT_EQ(m.xid, c.msg.xid);
    EXPECT_EQ(m.reply.stat, c.msg.reply.stat);
    if (m.reply.stat == MSG_ACCEPTED) {
      const accepted_reply &got = m.reply.accepted, &want = c.msg.reply.accepted;
      EXPECT_EQ(got.stat, want.stat);
      if (got.stat == SUCCESS) {
        EXPECT_EQ(result, 42u);
      }
      if (got.stat == PROG_MISMATCH) {
        EXPECT_EQ(got.mismatch_info.low, 2u);
        EXPECT_EQ(got.mismatch_info.high, 3u);
      }
    } else {
      const rejected_reply &got = m.reply.rejected, &want = c.msg.reply.rejected;
      EXPECT_EQ(got.stat, want.stat);
      if (got.stat == AUTH_ERROR) {
        EXPECT_EQ(got.why, AUTH_REJECTEDCRED);
      }
      if (got.stat == RPC_MISMATCH) {
        EXPECT_EQ(got.mismatch_info.low, 2u);
        EXPECT_EQ(got.mismatch_info.high, 2u);
      }
    }
  }
}

// A decoded verifier body is the reply's until a free pass with the same
// filter gives it back.
TEST(ReplyMessage, VerifierBodyIsAllocatedAndFreed) {
  // The units after the head are accepted (0), flavor AUTH_SHORT (2) and length 4, then the body,
  // SUCCESS (0) and the result 42. Four body bytes fill a unit, so no padding follows.
  bytes wire = head + units({0, 2, 4}) + text("shrt") + units({0, 42});
  uint32_t result = 0;
  rpc_msg m{};
  m.reply.accepted.results = {&result, reinterpret_cast<xdr_proc>(xdr_u_long)};
  xdr_stream xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(wire.data()), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE);
  ASSERT_EQ(xdr_replymsg(&xdrs, &m), 1);
  EXPECT_EQ(m.reply.accepted.verf.flavor, AUTH_SHORT);
  // The record started zeroed, so the body pointer was null and the filter had to allocate the
  // block itself.
  ASSERT_NE(m.reply.accepted.verf.body, nullptr);
  EXPECT_EQ(std::memcmp(m.reply.accepted.verf.body, "shrt", 4), 0);
  EXPECT_EQ(xdr_free(reinterpret_cast<xdr_proc>(xdr_replymsg), &m), 1);
  EXPECT_EQ(m.reply.accepted.verf.body, nullptr);
}

// The stop position shows which field caused the refusal, not just that decoding failed. A call is
// refused after id and type, 8 bytes; a bad reject status after four units, 16 bytes. The cut
// mismatch holds seven units, so the low version is read and the stream ends at 28, before the
// high one.
TEST(ReplyMessage, DecodeFailures) {
  struct {
    const char *name;
    bytes wire;
    uint32_t stops_at; // bytes consumed when it gives up
  } cases[] = {
      {"a call", units({1, 0, 2, 100000, 2, 0, 0, 0, 0, 0}), 8},
      {"reply status 2", head + units({2, 0, 0}), 12},
      {"reject status 2", head + units({1, 2, 0, 0}), 16},
      {"cut in the mismatch range", head + units({0, 0, 0, 2, 2}), 28},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    rpc_msg m{};
    xdr_stream xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(c.wire.data()), static_cast<uint32_t>(c.wire.size()), XDR_OP_DECODE);
    EXPECT_EQ(xdr_replymsg(&xdrs, &m), 0);
    EXPECT_EQ(xdrs.ops->get_pos(&xdrs), c.stops_at);
  }
}

TEST(ReplyToRpcError, MapsEveryReply) {
  // A value no row expects from the mapping, so a detail word still holding it was not written.
  constexpr int32_t untouched = -99;
  struct expected {
    rpc_status status;
    int32_t first, second; // the two detail words afterwards
  };
  // The accepted part still says SUCCESS, so this row fails if the mapping looks at it before
  // checking the outer reply status.
  rpc_msg odd_reply = accepted(SUCCESS);
  odd_reply.reply.stat = static_cast<reply_stat>(5);
  // a standard server numbers the reasons 1 to 7, the library 101 to 107
  auto denied_for = [](uint32_t why) {
    rpc_msg m = denied(AUTH_ERROR);
    m.reply.rejected.why = static_cast<auth_stat>(why);
    return m;
  };
  // For an auth error the first detail is the reason in the library's numbering and the second is
  // the number received: 2 gives 102 and 2, while 102 gives 102 twice. Numbers outside 1 to 7,
  // such as 0, 8 and 108, pass unchanged into both. For an unknown accept or reject status, the
  // first detail is the reply status (0 or 1) and the second the unknown number; an unknown reply
  // status fills only the first.
  struct {
    const char *name;
    rpc_msg msg;
    expected want;
  } cases[] = {
      {"success", accepted(SUCCESS), {RPC_STAT_SUCCESS, untouched, untouched}},
      {"program unavailable", accepted(PROG_UNAVAIL), {RPC_STAT_PROG_UNAVAIL, untouched, untouched}},
      {"program mismatch", accepted(PROG_MISMATCH), {RPC_STAT_PROG_VERS_MISMATCH, 2, 3}},
      {"procedure unavailable", accepted(PROC_UNAVAIL), {RPC_STAT_PROC_UNAVAIL, untouched, untouched}},
      {"garbage arguments", accepted(GARBAGE_ARGS), {RPC_STAT_CANT_DECODE_ARGS, untouched, untouched}},
      {"system error", accepted(SYSTEM_ERR), {RPC_STAT_SYSTEM_ERROR, untouched, untouched}},
      {"accept status 7", accepted(static_cast<accept_stat>(7)), {RPC_STAT_FAILED, 0, 7}},
      {"RPC mismatch", denied(RPC_MISMATCH), {RPC_STAT_VERS_MISMATCH, 2, 2}},
      {"auth error", denied(AUTH_ERROR), {RPC_STAT_AUTH_ERROR, 102, 102}},
      {"standard reason 1", denied_for(1), {RPC_STAT_AUTH_ERROR, 101, 1}},
      {"standard reason 2", denied_for(2), {RPC_STAT_AUTH_ERROR, 102, 2}},
      {"standard reason 7", denied_for(7), {RPC_STAT_AUTH_ERROR, 107, 7}},
      {"reason 0", denied_for(0), {RPC_STAT_AUTH_ERROR, 0, 0}},
      {"reason 8", denied_for(8), {RPC_STAT_AUTH_ERROR, 8, 8}},
      {"reason 108", denied_for(108), {RPC_STAT_AUTH_ERROR, 108, 108}},
      {"reject status 4", denied(static_cast<reject_stat>(4)), {RPC_STAT_FAILED, 1, 4}},
      {"reply status 5", odd_reply, {RPC_STAT_FAILED, 5, untouched}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    rpc_error error{};
    // Starting from a status that no row expects makes even the success row prove that the mapping
    // wrote it.
    error.status = RPC_STAT_TIMED_OUT;
    error.s1 = untouched;
    error.s2 = untouched;
    reply_to_rpc_error(&c.msg, &error);
    EXPECT_EQ(error.status, c.want.status);
    EXPECT_EQ(error.s1, c.want.first);
    EXPECT_EQ(error.s2, c.want.second);
  }
}
