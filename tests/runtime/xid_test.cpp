// The transaction-identifier generator.
#include <gtest/gtest.h>

#include "runtime/xid.hpp"

namespace {

// The plain definition to compare with. The product needs 64 bits, as x can be just under 2^31.
uint32_t reference_step(uint32_t x) { return static_cast<uint32_t>(uint64_t{x} * 16807u % 2147483647u); }

TEST(Xid, StepIsParkMiller) {
  struct row {
    uint32_t x, step;
  } rows[] = {{1, 16807}, {16807, 282475249}, {2147483646, 2147466840}, {0x31415926, 960751373}};
  for (const row &r : rows) EXPECT_EQ(xid_step(r.x), r.step) << r.x;
  // The folded sum must equal the true remainder across the whole range.
  uint32_t x = 1;
  for (int i = 0; i < 100000; ++i, x = reference_step(x)) ASSERT_EQ(xid_step(x), reference_step(x)) << x;
  // 127773 is the last value whose product stays below the modulus: times 16807 it gives
  // 2147480811. 127774 gives 2147497618, which wraps to 13971.
  for (uint32_t y : {2u, 127773u, 127774u, 0x7FFFFFFDu, 0x40000000u}) EXPECT_EQ(xid_step(y), reference_step(y)) << y;
}

// The word is reduced modulo 2^31 - 1 and then stepped once. 0, 0x7FFFFFFF and 0xFFFFFFFE all
// reduce to zero, from which the generator would never move, so 0x31415926 stands in for them.
// 0x80000000 and 0xFFFFFFFF reduce to 1.
TEST(Xid, StirFoldsAnyWordIntoRange) {
  struct row {
    uint32_t n, stirred;
  } rows[] = {{0, 960751373}, {0x7FFFFFFF, 960751373}, {0xFFFFFFFE, 960751373}, {0xFFFFFFFF, 16807},
              {1, 16807},     {0x80000000, 16807},     {0x7FFFFFFE, 2147466840}};
  for (const row &r : rows) EXPECT_EQ(xid_stir(r.n), r.stirred) << r.n;
}

TEST(Xid, DrawsTakeEveryOtherValueWithTheTopBitFromTheOneBetween) {
  uint32_t saved = xid_state;
  xid_state = 1;
  // From 1 the two steps are 16807 and 282475249. The second is odd, so the draw is 16807 + 2^31.
  EXPECT_EQ(rpc_next_xid(), 2147500455u);
  EXPECT_EQ(xid_state, 282475249u);
  uint32_t between = reference_step(282475249u);
  uint32_t after = reference_step(between);
  EXPECT_EQ(rpc_next_xid(), between | ((after & 1u) << 31));
  EXPECT_EQ(xid_state, after);

  // First use seeds the generator into its range.
  xid_state = 0;
  uint32_t first = rpc_next_xid();
  EXPECT_GE(xid_state, 1u);
  EXPECT_LE(xid_state, 2147483646u);
  EXPECT_NE(rpc_next_xid(), first);
  xid_state = saved;
}

} // namespace
