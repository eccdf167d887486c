// Shared by the message and authentication tests: a stream that can refuse
// its fast path, an allocator that counts or fails, a report recorder, and
// byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "runtime/task.hpp"
#include "support/faults.hpp"
#include "tolvar/auth.h"
#include "tolvar/control.h"
#include "tolvar/xdr.h"

namespace rpc_test {

using bytes = std::vector<unsigned char>;

// Four-byte big-endian units, the way they appear on the wire.
inline bytes units(std::initializer_list<uint32_t> values) {
  bytes out;
  for (uint32_t v : values)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
  return out;
}

inline bytes operator+(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// A memory stream behind an operations table of its own, which grants the
// first `grants` inline requests and refuses the rest, and counts what the
// filters asked for.
struct probe_stream {
  xdr_stream xdrs{};
  xdr_stream inner{};
  int grants = 1 << 30;
  int inline_calls = 0;
  int unit_calls = 0; // get_long and put_long
  int byte_calls = 0; // get_bytes and put_bytes

  probe_stream(void *buffer, uint32_t size, xdr_op op, int inline_grants = 1 << 30) : grants(inline_grants) {
    xdrmem_create(&inner, static_cast<char *>(buffer), size, op);
    xdrs.op = op;
    xdrs.ops = &table;
    xdrs.public_data = this;
  }
  probe_stream(const probe_stream &) = delete;
  probe_stream &operator=(const probe_stream &) = delete;

  uint32_t position() { return inner.ops->get_pos(&inner); }

private:
  static probe_stream &of(xdr_stream *x) { return *static_cast<probe_stream *>(x->public_data); }
  static int32_t get_long(xdr_stream *x, int32_t *v) {
    of(x).unit_calls++;
    return of(x).inner.ops->get_long(&of(x).inner, v);
  }
  static int32_t put_long(xdr_stream *x, const int32_t *v) {
    of(x).unit_calls++;
    return of(x).inner.ops->put_long(&of(x).inner, v);
  }
  static int32_t get_bytes(xdr_stream *x, char *b, uint32_t n) {
    of(x).byte_calls++;
    return of(x).inner.ops->get_bytes(&of(x).inner, b, n);
  }
  static int32_t put_bytes(xdr_stream *x, const char *b, uint32_t n) {
    of(x).byte_calls++;
    return of(x).inner.ops->put_bytes(&of(x).inner, b, n);
  }
  static uint32_t get_pos(xdr_stream *x) { return of(x).inner.ops->get_pos(&of(x).inner); }
  static int32_t set_pos(xdr_stream *x, uint32_t p) { return of(x).inner.ops->set_pos(&of(x).inner, p); }
  static char *inline_(xdr_stream *x, int32_t n) {
    probe_stream &p = of(x);
    p.inline_calls++;
    if (p.grants <= 0) return nullptr;
    char *at = p.inner.ops->inline_(&p.inner, n);
    if (at != nullptr) p.grants--;
    return at;
  }
  static void destroy(xdr_stream *) {}
  static constexpr xdr_stream_ops table = {get_long, put_long, get_bytes, put_bytes,
                                           get_pos,  set_pos,  inline_,   destroy};
};

// Counts the calls of the C heap's calloc and fails the n-th (1-based; 0 =
// never), for its scope.
using heap_probe = tolvar::test::fail_nth<&tolvar::os::call_table::calloc>;

// A test with a task whose reports come out as message boxes, recorded
// here instead of shown.
class reporting_test : public testing::Test {
protected:
  struct report {
    std::string caption, text;
  };
  static inline std::vector<report> reports;

  void SetUp() override {
    ASSERT_EQ(RPCInit(nullptr), 1);
    tolvar::rpc_current_task->console_mode = 0;
    tolvar::rpc_current_task->silent = 0;
    reports.clear();
    faults.emplace();
    tolvar::os::calls.MessageBoxA = record;
  }
  void TearDown() override {
    faults.reset();
    RPCExit();
  }

  // What the test swaps in the platform table, the report box included.
  std::optional<tolvar::test::table_scope> faults;

private:
  static int record(HWND, LPCSTR body, LPCSTR caption, UINT) {
    reports.push_back({caption ? caption : "", body ? body : ""});
    return IDOK;
  }
};

// The bytes a filter writes for an object, through a memory stream.
template <typename T> bytes encoded(int32_t (*filter)(xdr_stream *, T *), T *object) {
  char buffer[2048];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
  EXPECT_EQ(filter(&xdrs, object), 1);
  bytes out(buffer, buffer + xdrs.ops->get_pos(&xdrs));
  xdrs.ops->destroy(&xdrs);
  return out;
}

} // namespace rpc_test
