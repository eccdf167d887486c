// AUTH_UNIX handles: the credential they build, the short-hand credential
// a server may offer, and their failures.
#include <cstring>
#include <string>

#include "rpc/auth_unix.hpp"
#include "tests/rpc/fixtures.hpp"

using namespace rpc_test;
namespace os = tolvar::os;

namespace {

// A fixed clock, so that the stamp is known.
os::SYSTEMTIME clock_now{};
void fixed_clock(os::SYSTEMTIME *t) { *t = clock_now; }

// (day * 24 + hour) * 60 + minute + ((year + month + weekday) << 16)
uint32_t stamp_of(const os::SYSTEMTIME &t) {
  return (uint32_t{t.wDay} * 24 + t.wHour) * 60 + t.wMinute + ((uint32_t{t.wYear} + t.wMonth + t.wDayOfWeek) << 16);
}

class AuthUnix : public reporting_test {
protected:
  void SetUp() override {
    reporting_test::SetUp();
    clock_now = {2024, 5, 3, 17, 13, 45, 59, 250};
    os::calls.GetSystemTime = fixed_clock;
  }

  static bytes marshalled(auth_handle *h) {
    char buffer[512];
    xdr_stream xdrs;
    xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
    EXPECT_EQ(h->ops->marshal(h, &xdrs), 1);
    return bytes(buffer, buffer + xdrs.ops->get_pos(&xdrs));
  }

  static authunix_private *private_of(auth_handle *h) { return static_cast<authunix_private *>(h->private_data); }
};

const int32_t two_groups[] = {10, 20};

} // namespace

TEST_F(AuthUnix, StampFoldsDateAndMinute) {
  uint32_t seconds = 0, microseconds = 0;
  rpc_time_stamp(&seconds, &microseconds);
  EXPECT_EQ(seconds, (17u * 24 + 13) * 60 + 45 + ((2024u + 5 + 3) << 16));
  EXPECT_EQ(microseconds, 250000u);
}

TEST_F(AuthUnix, CredentialIs32BytesAndMarshalsAs48) {
  auth_handle *h = authunix_create("abcd", 7, 8, 2, two_groups);
  ASSERT_NE(h, nullptr);
  const bytes body = units({stamp_of(clock_now), 4}) + text("abcd") + units({7, 8, 2, 10, 20});
  ASSERT_EQ(h->cred.length, 32u);
  EXPECT_EQ(h->cred.flavor, AUTH_UNIX);
  EXPECT_EQ(bytes(h->cred.body, h->cred.body + 32), body);
  EXPECT_EQ(private_of(h)->marshalled_len, 48u);
  EXPECT_EQ(marshalled(h), units({1, 32}) + body + units({0, 0}));

  opaque_auth plain{AUTH_NONE, nullptr, 0};
  EXPECT_EQ(h->ops->validate(h, &plain), 1);
  // without a short-hand credential there is nothing to refresh
  EXPECT_EQ(h->ops->refresh(h), 0);
  EXPECT_EQ(private_of(h)->short_faults, 0u);
  EXPECT_EQ(marshalled(h), units({1, 32}) + body + units({0, 0}));
  h->ops->destroy(h);
  EXPECT_TRUE(reports.empty());
}

TEST_F(AuthUnix, CreationLimits) {
  int32_t many[17] = {};
  struct {
    const char *name;
    std::string machine;
    int32_t gids_len;
    bool accepted;
  } cases[] = {
      {"255-byte name", std::string(255, 'm'), 2, true},
      {"256-byte name", std::string(256, 'm'), 2, false},
      {"16 groups", "host", 16, true},
      {"17 groups", "host", 17, false},
      {"negative group count", "host", -1, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    auth_handle *h = authunix_create(c.machine.c_str(), 1, 1, c.gids_len, c.gids_len == 2 ? two_groups : many);
    EXPECT_EQ(h != nullptr, c.accepted);
    if (h) {
      EXPECT_TRUE(reports.empty());
      h->ops->destroy(h);
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].caption, "General RPC Error");
      EXPECT_EQ(reports[0].text, "authunix_create: xdr_authunix_parms failed");
    }
  }
}

// The handle, its record and the credential body: whichever cannot be had,
// nothing stays allocated (the leak checker watches) and the user is told.
TEST_F(AuthUnix, OutOfMemory) {
  for (int fail_at : {1, 2, 3}) {
    SCOPED_TRACE(fail_at);
    reports.clear();
    heap_probe heap(fail_at);
    EXPECT_EQ(authunix_create("abcd", 7, 8, 2, two_groups), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].caption, "Out of memory");
    EXPECT_EQ(reports[0].text, "authentication failed");
  }
}

// A verifier of flavor AUTH_SHORT carries a short-hand credential; the
// handle sends it until refresh goes back to the full one, newly stamped.
TEST_F(AuthUnix, ShortHandCredentialRoundTrip) {
  auth_handle *h = authunix_create("abcd", 7, 8, 2, two_groups);
  ASSERT_NE(h, nullptr);
  const bytes full = marshalled(h);

  bytes offer = units({AUTH_SHORT, 8}) + text("SHORTKEY");
  opaque_auth verifier{AUTH_SHORT, reinterpret_cast<char *>(offer.data()), static_cast<uint32_t>(offer.size())};
  EXPECT_EQ(h->ops->validate(h, &verifier), 1);
  EXPECT_EQ(h->cred.flavor, AUTH_SHORT);
  EXPECT_EQ(marshalled(h), units({2, 8}) + text("SHORTKEY") + units({0, 0}));

  clock_now.wMinute = 46;
  EXPECT_EQ(h->ops->refresh(h), 1);
  EXPECT_EQ(private_of(h)->short_faults, 1u);
  bytes renewed = full;
  bytes stamp = units({stamp_of(clock_now)});
  std::copy(stamp.begin(), stamp.end(), renewed.begin() + 8);
  EXPECT_NE(renewed, full);
  EXPECT_EQ(marshalled(h), renewed);
  EXPECT_EQ(h->ops->refresh(h), 0);

  // an offer that does not decode leaves the full credential in place
  bytes broken = units({AUTH_SHORT, 8}) + text("SHO");
  verifier = {AUTH_SHORT, reinterpret_cast<char *>(broken.data()), static_cast<uint32_t>(broken.size())};
  EXPECT_EQ(h->ops->validate(h, &verifier), 1);
  EXPECT_EQ(h->cred.body, private_of(h)->orig_cred.body);
  EXPECT_EQ(private_of(h)->short_cred.body, nullptr);
  EXPECT_EQ(marshalled(h), renewed);
  EXPECT_TRUE(reports.empty());
  h->ops->destroy(h);
}

// A short-hand credential too large to marshal with the verifier is
// reported, and the handle keeps sending exactly what it sent before.
TEST_F(AuthUnix, OversizedShortHandKeepsThePreviousBytes) {
  auth_handle *h = authunix_create("abcd", 7, 8, 2, two_groups);
  ASSERT_NE(h, nullptr);
  const bytes full = marshalled(h);
  bytes offer = units({AUTH_SHORT, 390}) + bytes(390, 'k') + bytes(2, 0);
  opaque_auth verifier{AUTH_SHORT, reinterpret_cast<char *>(offer.data()), static_cast<uint32_t>(offer.size())};
  EXPECT_EQ(h->ops->validate(h, &verifier), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "auth_none - Fatal marshalling problem");
  EXPECT_EQ(marshalled(h), full);
  h->ops->destroy(h);
}

TEST_F(AuthUnix, ParmsRoundTripAllocatesAndFrees) {
  bytes wire = units({99, 5}) + text("hosty") + bytes(3, 0) + units({static_cast<uint32_t>(-2), 8, 3, 1, 2, 3});
  authsys_parms p{};
  xdr_stream xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(wire.data()), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE);
  ASSERT_EQ(xdr_authunix_parms(&xdrs, &p), 1);
  EXPECT_EQ(p.stamp, 99u);
  EXPECT_STREQ(p.machinename, "hosty");
  EXPECT_EQ(p.uid, -2);
  EXPECT_EQ(p.gid, 8);
  ASSERT_EQ(p.gids_len, 3u);
  EXPECT_EQ(p.gids[2], 3);
  EXPECT_EQ(encoded(xdr_authunix_parms, &p), wire);
  EXPECT_EQ(xdr_free(reinterpret_cast<xdr_proc>(xdr_authunix_parms), &p), 1);
  EXPECT_EQ(p.machinename, nullptr);
  EXPECT_EQ(p.gids, nullptr);
}

// The default handle names this machine and, where the platform knows it,
// the calling process; elsewhere the fixed identity uid 0, gid 0, no groups.
TEST_F(AuthUnix, DefaultNamesThisMachineAndProcess) {
  char host[65] = {};
  ASSERT_EQ(qk_gethostname(host, 64), 0);
  uint32_t uid = 0, gid = 0, groups[16] = {};
  int count = 0;
  if (!os::unix_identity(&uid, &gid, groups, &count, 16)) {
    uid = gid = 0;
    count = 0;
  }

  auth_handle *h = authunix_create_default();
  ASSERT_NE(h, nullptr);
  authsys_parms p{};
  xdr_stream xdrs;
  xdrmem_create(&xdrs, h->cred.body, h->cred.length, XDR_OP_DECODE);
  ASSERT_EQ(xdr_authunix_parms(&xdrs, &p), 1);
  EXPECT_EQ(p.stamp, stamp_of(clock_now));
  EXPECT_STREQ(p.machinename, host);
  EXPECT_EQ(p.uid, static_cast<int32_t>(uid));
  EXPECT_EQ(p.gid, static_cast<int32_t>(gid));
  ASSERT_EQ(p.gids_len, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(p.gids[i], static_cast<int32_t>(groups[i]));
  xdr_free(reinterpret_cast<xdr_proc>(xdr_authunix_parms), &p);
  h->ops->destroy(h);
}
