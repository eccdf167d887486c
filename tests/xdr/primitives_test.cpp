// The primitive filters over a memory stream, as bytes in and bytes out.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "runtime/memory.hpp"
#include "xdr/stream_kinds.hpp"
#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// A memory stream that the filters cannot recognise, so they learn nothing
// about how many bytes are left: the way a stream of the caller's own behaves.
const xdr_stream_ops blind_ops = tolvar::xdr::memory_ops;

// The stream keeps working on b's own storage, so b must outlive it and must not be resized while
// the stream is in use.
void blind_stream(xdr_stream *xs, bytes &b, xdr_op op) {
  xdrmem_create(xs, b.data(), static_cast<uint32_t>(b.size()), op);
  // The swap has to follow xdrmem_create, which sets up the stream first. The copied table holds
  // the same functions and differs only in its address, so reads behave as before while a
  // comparison with the memory stream's own table fails.
  xs->ops = &blind_ops;
}

// One row of the encoding table. Each lambda owns the variable it encodes, because the filters
// take a pointer in every direction, and wire is the exact hex text that written() must give back.
struct encode_case {
  const char *name;
  std::function<int32_t(xdr_stream *)> encode;
  const char *wire;
};

TEST(IntegerFilters, EncodeOneUnitMostSignificantFirst) {
  const encode_case cases[] = {
      {"long -1",
       [](xdr_stream *x) {
         int32_t v = -1;
         return xdr_long(x, &v);
       },
       "ff ff ff ff"},
      {"long min",
       [](xdr_stream *x) {
         int32_t v = INT32_MIN;
         return xdr_long(x, &v);
       },
       "80 00 00 00"},
      {"u_long",
       [](xdr_stream *x) {
         uint32_t v = 0xdeadbeef;
         return xdr_u_long(x, &v);
       },
       "de ad be ef"},
      {"int",
       [](xdr_stream *x) {
         int32_t v = 0x01020304;
         return xdr_int(x, &v);
       },
       "01 02 03 04"},
      {"u_int",
       [](xdr_stream *x) {
         uint32_t v = 0xffffffff;
         return xdr_u_int(x, &v);
       },
       "ff ff ff ff"},
      {"enum",
       [](xdr_stream *x) {
         int32_t v = 7;
         return xdr_enum(x, &v);
       },
       "00 00 00 07"},
      {"short -1",
       [](xdr_stream *x) {
         // Narrow signed values are sign-extended to fill the unit, so the 16-bit -1 goes out as
         // ff ff ff ff. The unsigned case below has the same 16 bits but is zero-extended to 00 00
         // ff ff.
         int16_t v = -1;
         return xdr_short(x, &v);
       },
       "ff ff ff ff"},
      {"u_short",
       [](xdr_stream *x) {
         uint16_t v = 0xffff;
         return xdr_u_short(x, &v);
       },
       "00 00 ff ff"},
      {"char -2",
       [](xdr_stream *x) {
         char v = static_cast<char>(-2);
         return xdr_char(x, &v);
       },
       "ff ff ff fe"},
      {"u_char",
       [](xdr_stream *x) {
         unsigned char v = 0xfe;
         return xdr_u_char(x, &v);
       },
       "00 00 00 fe"},
      {"bool 7",
       [](xdr_stream *x) {
         // Encoding reduces a nonzero value to 1, so 7 must not reach the wire as 00 00 00 07.
         int32_t v = 7;
         return xdr_bool(x, &v);
       },
       "00 00 00 01"},
      {"bool 0",
       [](xdr_stream *x) {
         int32_t v = 0;
         return xdr_bool(x, &v);
       },
       "00 00 00 00"},
  };
  for (const auto &c : cases) {
    char buffer[8] = {};
    xdr_stream xs;
    // The buffer has room for two units, so a filter that wrote more than one would show up as
    // extra bytes in the comparison below.
    xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
    EXPECT_EQ(c.encode(&xs), 1) << c.name;
    EXPECT_EQ(written(xs), c.wire) << c.name;
  }
}

// Runs one filter over the bytes of wire and hands back the value, with the filter's own result in
// *ok. The value starts at zero, so a failed decode still returns something defined. Widening to
// int64_t lets one table hold signed and unsigned results: ff ff ff fe becomes -2 through int32_t
// but 4294967294 through uint32_t.
template <typename T, typename F> int64_t decode_one(F filter, const char *wire, int32_t *ok) {
  bytes b = hex(wire);
  xdr_stream xs;
  xdrmem_create(&xs, b.data(), static_cast<uint32_t>(b.size()), XDR_OP_DECODE);
  T value{};
  *ok = filter(&xs, &value);
  return static_cast<int64_t>(value);
}

// The narrow filters drop the high bits of the unit without failing: 12 34 80 00 read as a short
// keeps 80 00, which is -32768. Bool instead looks at the whole unit, so 80 00 00 00 is true
// although its low bits are zero.
TEST(IntegerFilters, DecodeKeepsOnlyTheBitsThatFit) {
  struct decode_case {
    const char *name;
    std::function<int64_t(const char *, int32_t *)> decode;
    const char *wire;
    int64_t value;
  } cases[] = {
      {"long", [](const char *w, int32_t *ok) { return decode_one<int32_t>(xdr_long, w, ok); }, "ff ff ff fe", -2},
      {"u_long", [](const char *w, int32_t *ok) { return decode_one<uint32_t>(xdr_u_long, w, ok); }, "ff ff ff fe",
       0xfffffffe},
      {"enum any value", [](const char *w, int32_t *ok) { return decode_one<int32_t>(xdr_enum, w, ok); }, "80 00 00 00",
       INT32_MIN},
      {"short", [](const char *w, int32_t *ok) { return decode_one<int16_t>(xdr_short, w, ok); }, "00 01 00 05", 5},
      {"short low bits", [](const char *w, int32_t *ok) { return decode_one<int16_t>(xdr_short, w, ok); },
       "12 34 80 00", -32768},
      {"u_short", [](const char *w, int32_t *ok) { return decode_one<uint16_t>(xdr_u_short, w, ok); }, "00 01 ff ff",
       65535},
      {"char",
       [](const char *w, int32_t *ok) {
         // Whether plain char is signed depends on the platform. Going through signed char makes
         // the byte ff come out as -1 on both kinds, where an unsigned char type would otherwise
         // widen to 255.
         return static_cast<int64_t>(static_cast<signed char>(decode_one<char>(xdr_char, w, ok)));
       },
       "00 00 01 ff", -1},
      {"u_char", [](const char *w, int32_t *ok) { return decode_one<unsigned char>(xdr_u_char, w, ok); }, "12 34 56 78",
       0x78},
      {"bool 2", [](const char *w, int32_t *ok) { return decode_one<int32_t>(xdr_bool, w, ok); }, "00 00 00 02", 1},
      {"bool high bit", [](const char *w, int32_t *ok) { return decode_one<int32_t>(xdr_bool, w, ok); }, "80 00 00 00",
       1},
  };
  for (const auto &c : cases) {
    int32_t ok = 0;
    EXPECT_EQ(c.decode(c.wire, &ok), c.value) << c.name;
    EXPECT_EQ(ok, 1) << c.name;
    // three bytes are not a unit
    ok = 1;
    // ok is set to 1 beforehand, so the 0 expected here has to come from the filter.
    c.decode("00 00 00", &ok);
    EXPECT_EQ(ok, 0) << c.name << " from 3 bytes";
  }
}

TEST(IntegerFilters, HypersAreTwoUnitsMostSignificantFirst) {
  struct hyper_case {
    const char *wire;
    int64_t value;
  } cases[] = {
      {"00 00 00 00 00 00 00 00", 0},
      {"00 00 00 00 ff ff ff ff", 0xffffffff},
      {"00 00 00 01 00 00 00 00", int64_t{1} << 32},
      {"ff ff ff ff ff ff ff ff", -1},
      {"80 00 00 00 00 00 00 00", INT64_MIN},
      {"7f ff ff ff ff ff ff ff", INT64_MAX},
      {"01 23 45 67 89 ab cd ef", 0x0123456789abcdef},
  };
  for (const auto &c : cases) {
    char buffer[8] = {};
    xdr_stream xs;
    int64_t v = c.value;
    xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
    EXPECT_EQ(xdr_hyper(&xs, &v), 1) << c.wire;
    EXPECT_EQ(written(xs), c.wire);
    // The conversion keeps the bit pattern, so -1 becomes sixteen f digits and both filters must
    // produce the same wire bytes from one table row.
    uint64_t u = static_cast<uint64_t>(c.value);
    xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
    EXPECT_EQ(xdr_u_hyper(&xs, &u), 1) << c.wire;
    EXPECT_EQ(written(xs), c.wire);

    int32_t ok = 0;
    EXPECT_EQ(decode_one<int64_t>(xdr_hyper, c.wire, &ok), c.value);
    EXPECT_EQ(ok, 1) << c.wire;
    // decode_one returns int64_t, which turns values with the top bit set negative. Both sides are
    // cast back to unsigned so that they compare as the same 64 bits.
    EXPECT_EQ(static_cast<uint64_t>(decode_one<uint64_t>(xdr_u_hyper, c.wire, &ok)), static_cast<uint64_t>(c.value));
    EXPECT_EQ(ok, 1) << c.wire;
  }
  // one unit is half a hyper, and a full buffer takes no second half
  int32_t ok = 1;
  decode_one<int64_t>(xdr_hyper, "00 00 00 01", &ok);
  EXPECT_EQ(ok, 0);
  // Seven bytes hold a complete first unit but only three bytes of the second, so the failure must
  // come from the second half.
  decode_one<uint64_t>(xdr_u_hyper, "00 00 00 01 00 00 00", &ok);
  EXPECT_EQ(ok, 0);
  char buffer[4];
  xdr_stream xs;
  int64_t v = 1;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  // The first unit fits the four bytes exactly and the second has no room, so the filter must pass
  // on the failure of its second write.
  EXPECT_EQ(xdr_hyper(&xs, &v), 0);
}

TEST(IntegerFilters, UnknownDirectionFailsAndFreeSucceedsWithoutTheStream) {
  std::function<int32_t(xdr_stream *)> filters[] = {
      [](xdr_stream *x) {
        int32_t v = 0;
        return xdr_long(x, &v);
      },
      [](xdr_stream *x) {
        uint32_t v = 0;
        return xdr_u_long(x, &v);
      },
      [](xdr_stream *x) {
        int32_t v = 0;
        return xdr_int(x, &v);
      },
      [](xdr_stream *x) {
        uint32_t v = 0;
        return xdr_u_int(x, &v);
      },
      [](xdr_stream *x) {
        int32_t v = 0;
        return xdr_enum(x, &v);
      },
      [](xdr_stream *x) {
        int16_t v = 0;
        return xdr_short(x, &v);
      },
      [](xdr_stream *x) {
        uint16_t v = 0;
        return xdr_u_short(x, &v);
      },
      [](xdr_stream *x) {
        char v = 0;
        return xdr_char(x, &v);
      },
      [](xdr_stream *x) {
        unsigned char v = 0;
        return xdr_u_char(x, &v);
      },
      [](xdr_stream *x) {
        int32_t v = 0;
        return xdr_bool(x, &v);
      },
      [](xdr_stream *x) {
        int64_t v = 0;
        return xdr_hyper(x, &v);
      },
      [](xdr_stream *x) {
        uint64_t v = 0;
        return xdr_u_hyper(x, &v);
      },
      [](xdr_stream *x) {
        float v = 0;
        return xdr_float(x, &v);
      },
      [](xdr_stream *x) {
        double v = 0;
        return xdr_double(x, &v);
      },
      [](xdr_stream *x) {
        // The length is 1 because an opaque run of zero bytes succeeds in any direction, as the
        // last check of this test shows, and would never get as far as the unknown one.
        char b[1] = {1};
        return xdr_opaque(x, b, 1);
      },
      [](xdr_stream *x) {
        char *p = nullptr;
        uint32_t n = 0;
        return xdr_bytes(x, &p, &n, 10);
      },
      [](xdr_stream *x) {
        char *p = nullptr;
        return xdr_string(x, &p, 10);
      },
  };
  char buffer[16] = {};
  for (size_t i = 0; i < std::size(filters); ++i) {
    xdr_stream xs;
    // The value 3 is none of encode, decode and free. Besides failing, a filter must leave the
    // position at 0, so nothing was read or written before the direction was rejected.
    xdrmem_create(&xs, buffer, sizeof buffer, static_cast<xdr_op>(3));
    EXPECT_EQ(filters[i](&xs), 0) << "filter " << i;
    EXPECT_EQ(xs.ops->get_pos(&xs), 0u) << "filter " << i;
    // free mode: the stream has no operations at all
    xdr_stream none{};
    none.op = XDR_OP_FREE;
    // The operations pointer is null here, so a filter that called the stream in free mode would
    // crash instead of returning 1.
    EXPECT_EQ(filters[i](&none), 1) << "filter " << i;
  }
  xdr_stream xs;
  xdrmem_create(&xs, buffer, sizeof buffer, static_cast<xdr_op>(3));
  EXPECT_EQ(xdr_void(&xs, nullptr), 1);
  EXPECT_EQ(xdr_opaque(&xs, nullptr, 0), 1);
}

TEST(Opaque, PadsWithZerosAndSkipsPadUnread) {
  char buffer[12];
  // The nonzero fill proves that the filter writes the padding itself. Five bytes need three more
  // to reach a multiple of four, so eight are written in all.
  std::memset(buffer, 0x55, sizeof buffer);
  xdr_stream xs;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  char five[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(xdr_opaque(&xs, five, 5), 1);
  EXPECT_EQ(written(xs), "01 02 03 04 05 00 00 00");

  // The pad bytes ff ee dd are deliberately not zero: decoding steps over them without checking.
  // The position ends at 8, with the trailing 99 unread.
  bytes in = hex("0a 0b 0c 0d 0e ff ee dd 99");
  xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  char out[5] = {};
  ASSERT_EQ(xdr_opaque(&xs, out, 5), 1);
  EXPECT_EQ(to_hex(out, 5), "0a 0b 0c 0d 0e");
  EXPECT_EQ(xs.ops->get_pos(&xs), 8u);
}

TEST(Bytes, DecodeAllocatesExactlyTheLengthOnlyForANullPointer) {
  heap_watch heap;
  bytes in = hex("00 00 00 03 61 62 63 00");
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
  char *p = nullptr;
  uint32_t n = 0;
  // The maximum is inclusive, so a length of 3 passes a limit of 3.
  ASSERT_EQ(xdr_bytes(&xs, &p, &n, 3), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(p, 3), "abc");
  EXPECT_EQ(heap.taken(), 1);
  xdr_stream freeing{};
  freeing.op = XDR_OP_FREE;
  // The free pass uses the pointer and length left by the decode, releases the block and clears
  // the pointer, so a second pass would have nothing to release.
  EXPECT_EQ(xdr_bytes(&freeing, &p, &n, 3), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(heap.live(), 0);

  // caller's storage is filled in place
  char mine[8] = {};
  char *q = mine;
  xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
  ASSERT_EQ(xdr_bytes(&xs, &q, &n, 8), 1);
  EXPECT_EQ(q, mine);
  // Reading mine as a C string works only because the array was zeroed: xdr_bytes stores the three
  // bytes and adds no terminator. The allocation count below is still 1, from the first decode.
  EXPECT_EQ(std::string(mine), "abc");
  EXPECT_EQ(heap.taken(), 1);
}

TEST(Bytes, LengthLimitsAndEmptyRuns) {
  heap_watch heap;
  xdr_stream xs;
  char *p = nullptr;
  // The odd starting value shows that a zero length is really stored. The pointer stays null in
  // that case, unlike with strings, where an empty one is allocated.
  uint32_t n = 99;

  bytes empty = hex("00 00 00 00");
  xdrmem_create(&xs, empty.data(), 4, XDR_OP_DECODE);
  EXPECT_EQ(xdr_bytes(&xs, &p, &n, 10), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(p, nullptr);

  // one above the maximum: refused after the length unit, nothing allocated
  bytes over = hex("00 00 00 0b 00 00 00 00 00 00 00 00 00 00 00 00");
  xdrmem_create(&xs, over.data(), 16, XDR_OP_DECODE);
  EXPECT_EQ(xdr_bytes(&xs, &p, &n, 10), 0);
  EXPECT_EQ(xs.ops->get_pos(&xs), 4u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(heap.taken(), 0);

  // free mode does not compare the length with the maximum
  p = static_cast<char *>(rpc_calloc(1, 11));
  n = 11;
  xdr_stream freeing{};
  freeing.op = XDR_OP_FREE;
  EXPECT_EQ(xdr_bytes(&freeing, &p, &n, 10), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(heap.live(), 0);

  // encoding: the length unit, then the padded run
  char buffer[16] = {};
  char abcde[] = "abcde";
  p = abcde;
  n = 5;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  EXPECT_EQ(xdr_bytes(&xs, &p, &n, 5), 1);
  EXPECT_EQ(written(xs), "00 00 00 05 61 62 63 64 65 00 00 00");
  // ... and from no bytes at all, refused
  p = nullptr;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  // n is still 5 from the case above, so this is a null pointer with a nonzero length.
  EXPECT_EQ(xdr_bytes(&xs, &p, &n, 5), 0);
}

TEST(String, DecodeAllocatesLengthPlusOneAndTerminates) {
  heap_watch heap;
  // The pad byte is ff, so the terminator cannot have come from the wire. The last unit belongs to
  // whatever follows and must stay unread, hence the position of 8.
  bytes in = hex("00 00 00 03 61 62 63 ff 00 00 00 07");
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  char *s = nullptr;
  ASSERT_EQ(xdr_string(&xs, &s, 10), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(xs.ops->get_pos(&xs), 8u);
  EXPECT_EQ(heap.taken(), 1);

  // a caller's buffer gets the bytes and the terminating zero
  char mine[8];
  std::memset(mine, 'x', sizeof mine);
  char *m = mine;
  xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
  // The maximum counts characters without the terminator, so an 8-byte buffer allows 7. A larger
  // maximum would let a long string write its closing zero past the end.
  ASSERT_EQ(xdr_string(&xs, &m, 7), 1);
  EXPECT_STREQ(mine, "abc");

  // free: longer than the maximum is not released and fails
  xdr_stream freeing{};
  freeing.op = XDR_OP_FREE;
  // Free mode measures the string itself: "abc" has 3 characters, which exceeds 2 but not 3.
  // Counted bytes differ, since their free pass ignores the maximum. The refused call comes first
  // because it must leave the block for the next one to release.
  EXPECT_EQ(xdr_string(&freeing, &s, 2), 0);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(xdr_string(&freeing, &s, 3), 1);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(xdr_string(&freeing, &s, 3), 1); // null: done at once
  EXPECT_EQ(heap.live(), 0);

  // an empty string decodes to an allocated ""
  bytes zero = hex("00 00 00 00");
  xdrmem_create(&xs, zero.data(), 4, XDR_OP_DECODE);
  ASSERT_EQ(xdr_wrapstring(&xs, &s), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(xdr_free(proc(xdr_wrapstring), &s), 1);
  EXPECT_EQ(s, nullptr);
}

TEST(String, EncodeLimitsAndUnboundedLength) {
  char buffer[16] = {};
  xdr_stream xs;
  char abc[] = "abc";
  char *s = abc;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  ASSERT_EQ(xdr_wrapstring(&xs, &s), 1);
  EXPECT_EQ(written(xs), "00 00 00 03 61 62 63 00");

  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  EXPECT_EQ(xdr_string(&xs, &s, 2), 0);
  char *none = nullptr;
  EXPECT_EQ(xdr_string(&xs, &none, 2), 0);

  heap_watch heap;
  char *t = nullptr;
  // Adding one for the terminator to this length would wrap to 0 in 32 bits, so it must be refused
  // before any size is computed from it.
  bytes all = hex("ff ff ff ff 00 00 00 00");
  xdrmem_create(&xs, all.data(), 8, XDR_OP_DECODE);
  EXPECT_EQ(xdr_wrapstring(&xs, &t), 0);
  // All four characters are present, so only the maximum of 3 can be the reason for this failure.
  bytes over = hex("00 00 00 04 61 62 63 64");
  xdrmem_create(&xs, over.data(), 8, XDR_OP_DECODE);
  EXPECT_EQ(xdr_string(&xs, &t, 3), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(heap.taken(), 0);
}

TEST(Netobj, CarriesUpTo1024Bytes) {
  // 1025 bytes are padded to 1028, and the length unit makes 1032, exactly the buffer's size. The
  // second encode therefore fails on the 1024 limit and not for lack of room.
  std::vector<char> buffer(4 + 1028);
  std::vector<char> data(1025, 'n');
  netobj object{1024, data.data()};
  xdr_stream xs;
  xdrmem_create(&xs, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_OP_ENCODE);
  EXPECT_EQ(xdr_netobj(&xs, &object), 1);
  EXPECT_EQ(xs.ops->get_pos(&xs), 1028u);
  object.length = 1025;
  xdrmem_create(&xs, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_OP_ENCODE);
  EXPECT_EQ(xdr_netobj(&xs, &object), 0);
}

int32_t arm_one(xdr_stream *x, int32_t *v) { return xdr_int(x, v); }
int32_t arm_two(xdr_stream *x, int16_t *v) { return xdr_short(x, v); }
// Adding 1000 marks the value as having passed through the fallback, so a wire value of 1 ends up
// as 1001. The comma yields 1 as the result, and a failed decode skips the addition.
int32_t arm_default(xdr_stream *x, uint32_t *v) { return xdr_u_int(x, v) && (*v += 1000, 1); }

TEST(Union, FirstMatchingArmThenDefault) {
  // Value 1 is listed twice to show that the first match wins: had xdr_void been chosen, the body
  // would stay 0 and only 4 bytes would be consumed. The null procedure ends the list, whatever
  // value stands beside it.
  const xdr_union_arm arms[] = {{1, proc(arm_one)}, {2, proc(arm_two)}, {1, proc(xdr_void)}, {-1, nullptr}};
  struct {
    const char *wire;
    xdr_proc fallback;
    int32_t ok;
    int32_t body;
    // The discriminant is always read first, so a union without a matching arm or fallback fails
    // with 4 bytes consumed, and a decoded arm adds 4 more.
    uint32_t consumed;
  } cases[] = {
      {"00 00 00 01 00 00 00 2a", nullptr, 1, 42, 8},
      {"00 00 00 02 ff ff ff ff", nullptr, 1, 0xffff, 8},
      {"00 00 00 05 00 00 00 01", proc(arm_default), 1, 1001, 8},
      {"ff ff ff ff 00 00 00 01", nullptr, 0, 0, 4}, // the end entry's value is never compared
      {"00 00 00 05 00 00 00 01", nullptr, 0, 0, 4},
  };
  for (const auto &c : cases) {
    bytes in = hex(c.wire);
    xdr_stream xs;
    xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
    int32_t which = 0;
    // The body starts at zero because arm_two stores only two bytes of it. On a little-endian
    // machine the short -1 therefore reads back as 0xffff.
    int32_t body = 0;
    EXPECT_EQ(xdr_union(&xs, &which, reinterpret_cast<char *>(&body), arms, c.fallback), c.ok) << c.wire;
    EXPECT_EQ(body, c.body) << c.wire;
    EXPECT_EQ(xs.ops->get_pos(&xs), c.consumed) << c.wire;
  }
}

TEST(OutOfMemory, CountedBytesAndStringsReportAndLeaveNull) {
  report_watch reports;
  heap_watch heap;
  bytes in = hex("00 00 00 02 61 62 00 00");
  for (int which = 0; which < 2; ++which) {
    xdr_stream xs;
    xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
    char *p = nullptr;
    uint32_t n = 0;
    // The failure is armed anew in each pass, so that the single allocation of each filter is the
    // one that fails. Together they give the two reports counted below.
    heap.fail_call(1);
    EXPECT_EQ(which ? xdr_wrapstring(&xs, &p) : xdr_bytes(&xs, &p, &n, 8), 0);
    EXPECT_EQ(p, nullptr);
  }
  ASSERT_EQ(reports.seen().size(), 2u);
  EXPECT_EQ(reports.seen()[0], "Out of memory: XDR failed");
  EXPECT_EQ(heap.live(), 0);
}

TEST(ShortMessages, LengthsBeyondTheDataFailBeforeAllocating) {
  report_watch reports;
  heap_watch heap;
  // lengths far beyond the 8 bytes that follow
  const char *wires[] = {"7f ff ff ff 61 62 63 64 65 66 67 68", "00 00 00 09 61 62 63 64 65 66 67 68",
                         "00 00 00 08 61 62 63 64 65 66 67"};
  for (const char *w : wires) {
    bytes in = hex(w);
    xdr_stream xs;
    char *p = nullptr;
    uint32_t n = 0;
    xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
    // The largest possible maximum rules out a refusal by limit, leaving only the comparison with
    // the bytes that remain. The last two wires are each one byte short: 9 announced with 8
    // present, and 8 with 7.
    EXPECT_EQ(xdr_bytes(&xs, &p, &n, UINT32_MAX), 0) << w;
    xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
    EXPECT_EQ(xdr_string(&xs, &p, UINT32_MAX), 0) << w;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(heap.taken(), 0);
  // A length beyond the data is a plain decoding failure, so unlike a failed allocation it
  // produces no report.
  EXPECT_TRUE(reports.seen().empty());

  // exactly enough still decodes
  bytes in = hex("00 00 00 07 61 62 63 64 65 66 67 00");
  xdr_stream xs;
  char *p = nullptr;
  xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  ASSERT_EQ(xdr_wrapstring(&xs, &p), 1);
  EXPECT_STREQ(p, "abcdefg");
  xdr_free(proc(xdr_wrapstring), &p);

  // a stream that cannot tell allocates first, and the failure gives the
  // block back; a free pass afterwards finds nothing to do
  bytes shortish = hex("00 00 00 09 61 62 63 64");
  xdr_stream blind;
  blind_stream(&blind, shortish, XDR_OP_DECODE);
  uint32_t n = 0;
  // The successful decode above has already allocated, so the count is compared with this snapshot
  // and not with zero.
  const int taken = heap.taken();
  EXPECT_EQ(xdr_bytes(&blind, &p, &n, UINT32_MAX), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(heap.taken(), taken + 1);
  EXPECT_EQ(heap.live(), 0);
  xdr_stream freeing{};
  freeing.op = XDR_OP_FREE;
  EXPECT_EQ(xdr_bytes(&freeing, &p, &n, UINT32_MAX), 1);
}

TEST(Free, PassesTheFilterResultAndTheUnboundedStringMaximum) {
  // Six zeroed bytes and a copy of five leave the terminator in place, which the free pass needs
  // to measure the string. It also needs a maximum of at least 5 from xdr_free, since a smaller
  // one would make the filter fail and keep the block.
  char *s = static_cast<char *>(rpc_calloc(1, 6));
  std::memcpy(s, "hello", 5);
  EXPECT_EQ(xdr_free(proc(xdr_string), &s), 1);
  EXPECT_EQ(s, nullptr);
  int32_t v = 3;
  // An integer owns no storage, so freeing it succeeds and leaves the value alone.
  EXPECT_EQ(xdr_free(proc(xdr_int), &v), 1);
  EXPECT_EQ(v, 3);
}

} // namespace
