// The memory stream's operations: bounds, positions, inline and destroy.
#include <gtest/gtest.h>

#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// Six bytes hold one 4-byte unit and two bytes more. The second put_long and the 3-byte put_bytes
// are refused whole, and because neither moves the position, the final two bytes still fit
// exactly.
TEST(MemoryStream, FailingOperationsChangeNothing) {
  char buffer[6];
  std::memset(buffer, 0x11, sizeof buffer);
  xdr_stream xs;
  xdrmem_create(&xs, buffer, 6, XDR_OP_ENCODE);
  EXPECT_EQ(xs.base, buffer);
  EXPECT_EQ(xs.private_data, buffer);
  EXPECT_EQ(xs.remaining, 6);
  int32_t v = 0x01020304;
  EXPECT_EQ(xs.ops->put_long(&xs, &v), 1);
  EXPECT_EQ(xs.ops->put_long(&xs, &v), 0);
  EXPECT_EQ(xs.ops->get_pos(&xs), 4u);
  EXPECT_EQ(xs.ops->put_bytes(&xs, "abc", 3), 0);
  EXPECT_EQ(xs.ops->put_bytes(&xs, "ab", 2), 1);
  EXPECT_EQ(xs.ops->get_pos(&xs), 6u);
  EXPECT_EQ(xs.remaining, 0);
  EXPECT_EQ(to_hex(buffer, 6), "01 02 03 04 61 62");

  // decode over the same bytes; units need no alignment
  xdrmem_create(&xs, buffer + 1, 5, XDR_OP_DECODE);
  EXPECT_EQ(xs.ops->get_long(&xs, &v), 1);
  EXPECT_EQ(v, 0x02030461);
  char out[2];
  EXPECT_EQ(xs.ops->get_bytes(&xs, out, 2), 0);
  EXPECT_EQ(xs.ops->get_bytes(&xs, out, 1), 1);
  EXPECT_EQ(out[0], 'b');
}

// Three bytes of data need one byte of padding to fill the unit, and there is no room for it.
// Unlike a single stream operation, a filter made of several can fail with part of its output in
// place.
TEST(MemoryStream, OpaqueFailsAtThePadWithTheDataWritten) {
  char buffer[3] = {};
  xdr_stream xs;
  xdrmem_create(&xs, buffer, 3, XDR_OP_ENCODE);
  char data[] = {7, 8, 9};
  EXPECT_EQ(xdr_opaque(&xs, data, 3), 0);
  EXPECT_EQ(to_hex(buffer, 3), "07 08 09");
}

TEST(MemoryStream, InlineGrantsWholeRunsOnly) {
  char buffer[7] = {};
  xdr_stream xs;
  for (xdr_op op : {XDR_OP_ENCODE, XDR_OP_DECODE}) {
    xdrmem_create(&xs, buffer, 7, op);
    EXPECT_EQ(xs.ops->inline_(&xs, 8), nullptr);
    // A negative length would pass a plain signed comparison with the remaining bytes and move the
    // position backwards.
    EXPECT_EQ(xs.ops->inline_(&xs, -4), nullptr);
    EXPECT_EQ(xs.ops->get_pos(&xs), 0u);
    // A grant consumes the run like a read or write would, and the length need not be a multiple
    // of four.
    EXPECT_EQ(xs.ops->inline_(&xs, 7), buffer);
    EXPECT_EQ(xs.remaining, 0);
    EXPECT_EQ(xs.ops->inline_(&xs, 0), buffer + 7);
  }
}

// Each row starts where the previous one ended, so a refused move must keep the old position: 17
// leaves the stream at 16. The last two refused values are negative when read as signed numbers.
TEST(MemoryStream, SetPosAnywhereUpToTheEnd) {
  char buffer[16] = {};
  xdr_stream xs;
  xdrmem_create(&xs, buffer, 16, XDR_OP_DECODE);
  struct {
    uint32_t position;
    int32_t ok;
    uint32_t after;
  } moves[] = {{8, 1, 8}, {16, 1, 16}, {17, 0, 16}, {0, 1, 0}, {UINT32_MAX, 0, 0}, {0x80000000u, 0, 0}, {4, 1, 4}};
  for (const auto &m : moves) {
    EXPECT_EQ(xs.ops->set_pos(&xs, m.position), m.ok) << m.position;
    EXPECT_EQ(xs.ops->get_pos(&xs), m.after) << m.position;
    // The current position plus the remaining count must point at the end of the buffer after
    // every move, refused or not.
    EXPECT_EQ(static_cast<char *>(xs.private_data) + xs.remaining, buffer + 16) << m.position;
  }
  // a stream that ran out is usable again after moving back
  int32_t v;
  xs.ops->set_pos(&xs, 16);
  EXPECT_EQ(xs.ops->get_long(&xs, &v), 0);
  EXPECT_EQ(xs.ops->set_pos(&xs, 12), 1);
  EXPECT_EQ(xs.ops->get_long(&xs, &v), 1);
}

TEST(MemoryStream, EmptyBufferAndDestroy) {
  char buffer[4] = {1, 2, 3, 4};
  xdr_stream xs;
  xdrmem_create(&xs, buffer, 0, XDR_OP_DECODE);
  int32_t v = 0;
  char out[1];
  EXPECT_EQ(xs.ops->get_long(&xs, &v), 0);
  EXPECT_EQ(xs.ops->put_long(&xs, &v), 0);
  EXPECT_EQ(xs.ops->get_bytes(&xs, out, 1), 0);
  EXPECT_EQ(xs.ops->get_bytes(&xs, out, 0), 1);

  xdrmem_create(&xs, buffer, 4, XDR_OP_DECODE);
  xs.public_data = &v;
  // Destroy resets the stream's own fields but leaves public_data and the buffer's contents alone.
  // With ops null, the stream has to be created again before any further operation.
  xs.ops->destroy(&xs);
  EXPECT_EQ(xs.op, XDR_OP_ENCODE);
  EXPECT_EQ(xs.ops, nullptr);
  EXPECT_EQ(xs.private_data, nullptr);
  EXPECT_EQ(xs.base, nullptr);
  EXPECT_EQ(xs.remaining, 0);
  EXPECT_EQ(xs.public_data, &v);
  EXPECT_EQ(to_hex(buffer, 4), "01 02 03 04");
}

} // namespace
