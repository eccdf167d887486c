// The call header and the whole call message, over both of its paths.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "rpc/message.hpp"
#include "tests/rpc/fixtures.hpp"

using namespace rpc_test;

namespace {

char cred_body[] = "abcde"; // five bytes: three pad bytes follow on the wire
char verf_body[] = "xyz";   // three bytes: one pad byte

rpc_msg sample_call(opaque_auth cred = {AUTH_UNIX, cred_body, 5}, opaque_auth verf = {AUTH_NONE, verf_body, 3}) {
  rpc_msg m{};
  m.xid = 0x01020304;
  m.mtype = CALL;
  m.call.rpcvers = 2;
  m.call.prog = 100003;
  m.call.vers = 3;
  m.call.proc = 7;
  m.call.cred = cred;
  m.call.verf = verf;
  return m;
}

const bytes sample_wire = units({0x01020304, 0, 2, 100003, 3, 7, 1, 5}) + text("abcde") + bytes{0, 0, 0} +
                          units({0, 3}) + text("xyz") + bytes{0};

bytes via_stdio(rpc_msg *m) {
  auto path = std::filesystem::temp_directory_path() / "tolvar_call_message.xdr";
  FILE *f = xdrstdio_fopen(path.string().c_str(), "w+b");
  EXPECT_NE(f, nullptr);
  xdr_stream xdrs;
  xdrstdio_create(&xdrs, f, XDR_OP_ENCODE);
  EXPECT_EQ(xdr_call_message(&xdrs, m), 1);
  xdrs.ops->destroy(&xdrs);
  std::rewind(f);
  bytes out(256);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  xdrstdio_fclose(f);
  std::filesystem::remove(path);
  return out;
}

} // namespace

TEST(CallHeader, CompletesTheRecordButEncodesOnly) {
  rpc_msg m{};
  m.mtype = REPLY;
  m.call.rpcvers = 9;
  char buffer[64];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_DECODE);
  EXPECT_EQ(xdr_callhdr(&xdrs, &m), 0);
  EXPECT_EQ(m.mtype, CALL);
  EXPECT_EQ(m.call.rpcvers, 2u);
  EXPECT_EQ(xdrs.ops->get_pos(&xdrs), 0u);

  m.xid = 77;
  m.call.prog = 100000;
  m.call.vers = 2;
  EXPECT_EQ(encoded(xdr_callhdr, &m), units({77, 0, 2, 100000, 2}));
}

TEST(CallMessage, AuthNoneCallIsTenUnits) {
  rpc_msg m = sample_call({AUTH_NONE, nullptr, 0}, {AUTH_NONE, nullptr, 0});
  EXPECT_EQ(encoded(xdr_call_message, &m), units({0x01020304, 0, 2, 100003, 3, 7, 0, 0, 0, 0}));
}

// A memory stream grants the whole message at once; a probe that refuses
// and a file take the general path. All must write the same padded bytes.
TEST(CallMessage, EveryPathWritesTheSameBytes) {
  rpc_msg m = sample_call();
  EXPECT_EQ(encoded(xdr_call_message, &m), sample_wire);
  EXPECT_EQ(via_stdio(&m), sample_wire);

  for (int grants : {1, 0}) {
    SCOPED_TRACE(grants);
    char buffer[128];
    probe_stream probe(buffer, sizeof buffer, XDR_OP_ENCODE, grants);
    ASSERT_EQ(xdr_call_message(&probe.xdrs, &m), 1);
    EXPECT_EQ(bytes(buffer, buffer + probe.position()), sample_wire);
    EXPECT_EQ(probe.inline_calls, 1);
    // the fast path makes no other request of the stream
    EXPECT_EQ(probe.unit_calls + probe.byte_calls == 0, grants == 1);
  }
}

TEST(CallMessage, EncodeRefusesWhatIsNotAValidCall) {
  char big[401] = {};
  struct {
    const char *name;
    rpc_msg msg;
  } cases[] = {
      {"credential above 400", sample_call({AUTH_UNIX, big, 401})},
      {"verifier above 400", sample_call({AUTH_NONE, nullptr, 0}, {AUTH_NONE, big, 401})},
      {"reply type",
       [] {
         rpc_msg m = sample_call();
         m.mtype = REPLY;
         return m;
       }()},
      {"version 3",
       [] {
         rpc_msg m = sample_call();
         m.call.rpcvers = 3;
         return m;
       }()},
  };
  for (auto &c : cases) {
    for (int grants : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (grants ? " (fast path)" : " (general path)"));
      char buffer[1024];
      probe_stream probe(buffer, sizeof buffer, XDR_OP_ENCODE, grants);
      EXPECT_EQ(xdr_call_message(&probe.xdrs, &c.msg), 0);
    }
  }
  // oversized bodies are refused before anything is written
  rpc_msg m = sample_call({AUTH_UNIX, big, 401});
  char buffer[1024];
  probe_stream probe(buffer, sizeof buffer, XDR_OP_ENCODE, 0);
  EXPECT_EQ(xdr_call_message(&probe.xdrs, &m), 0);
  EXPECT_EQ(probe.position(), 0u);
}

// Decoding with the fast path whole, only for the head, or not at all, into
// bodies the caller provides or the filter allocates.
TEST(CallMessage, DecodesTheSameRecordOnEveryPath) {
  for (int grants : {1 << 30, 1, 0}) {
    for (bool own_storage : {true, false}) {
      SCOPED_TRACE(testing::Message() << "grants " << grants << (own_storage ? ", own storage" : ", allocated"));
      bytes wire = sample_wire;
      char cred_area[400], verf_area[400];
      rpc_msg m{};
      if (own_storage) {
        m.call.cred.body = cred_area;
        m.call.verf.body = verf_area;
      }
      heap_probe heap;
      probe_stream probe(wire.data(), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE, grants);
      ASSERT_EQ(xdr_call_message(&probe.xdrs, &m), 1);
      EXPECT_EQ(probe.position(), wire.size());
      EXPECT_EQ(m.xid, 0x01020304u);
      EXPECT_EQ(m.mtype, CALL);
      EXPECT_EQ(m.call.rpcvers, 2u);
      EXPECT_EQ(m.call.prog, 100003u);
      EXPECT_EQ(m.call.vers, 3u);
      EXPECT_EQ(m.call.proc, 7u);
      EXPECT_EQ(m.call.cred.flavor, AUTH_UNIX);
      ASSERT_EQ(m.call.cred.length, 5u);
      EXPECT_EQ(std::memcmp(m.call.cred.body, "abcde", 5), 0);
      EXPECT_EQ(m.call.verf.flavor, AUTH_NONE);
      ASSERT_EQ(m.call.verf.length, 3u);
      EXPECT_EQ(std::memcmp(m.call.verf.body, "xyz", 3), 0);
      if (own_storage) {
        EXPECT_EQ(m.call.cred.body, cred_area);
        EXPECT_EQ(m.call.verf.body, verf_area);
        EXPECT_EQ(heap.calls(), 0);
      } else {
        EXPECT_EQ(heap.calls(), 2);
        EXPECT_EQ(xdr_free(reinterpret_cast<xdr_proc>(xdr_call_message), &m), 1);
        EXPECT_EQ(m.call.cred.body, nullptr);
        EXPECT_EQ(m.call.verf.body, nullptr);
      }
    }
  }
}

TEST(CallMessage, DecodeFailures) {
  struct {
    const char *name;
    size_t unit;    // which unit of sample_wire to replace
    uint32_t value; // its new value
    size_t keep;    // bytes of the message the stream holds
  } cases[] = {
      {"reply type", 1, 1, sample_wire.size()},
      {"RPC version 3", 2, 3, sample_wire.size()},
      {"credential of 401 bytes", 7, 401, sample_wire.size()},
      {"verifier of 401 bytes", 11, 401, sample_wire.size()},
      {"cut inside the credential", 0, 0x01020304, 34},
      {"cut inside the head", 0, 0x01020304, 20},
  };
  for (auto &c : cases) {
    for (int grants : {1 << 30, 0}) {
      SCOPED_TRACE(std::string(c.name) + (grants ? " (fast path)" : " (general path)"));
      bytes wire = sample_wire;
      bytes unit = units({c.value});
      std::copy(unit.begin(), unit.end(), wire.begin() + 4 * c.unit);
      rpc_msg m{};
      heap_probe heap;
      probe_stream probe(wire.data(), static_cast<uint32_t>(c.keep), XDR_OP_DECODE, grants);
      EXPECT_EQ(xdr_call_message(&probe.xdrs, &m), 0);
      // no block for an oversized body; the verifier case had its credential
      if (c.value == 401) {
        EXPECT_EQ(heap.calls(), c.unit == 7 ? 0 : 1);
      }
      xdr_free(reinterpret_cast<xdr_proc>(xdr_call_message), &m);
    }
  }
}

using CallMessageReports = reporting_test;

// Running out of memory for a body fails both paths; only the general path,
// which goes through the counted-bytes filter, says so.
TEST_F(CallMessageReports, AllocationFailureIsReportedOnTheGeneralPathOnly) {
  for (int grants : {1 << 30, 0}) {
    SCOPED_TRACE(grants ? "fast path" : "general path");
    reports.clear();
    bytes wire = sample_wire;
    rpc_msg m{};
    {
      heap_probe heap(1);
      probe_stream probe(wire.data(), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE, grants);
      EXPECT_EQ(xdr_call_message(&probe.xdrs, &m), 0);
    }
    EXPECT_EQ(m.call.cred.body, nullptr);
    if (grants) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].caption, "Out of memory");
      EXPECT_EQ(reports[0].text, "XDR failed");
    }
  }
}
