// Arrays, vectors, references, optional objects and floating point.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>

#include "runtime/memory.hpp"
#include "xdr/stream_kinds.hpp"
#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// Takes the place of the memory table where a test needs the elements to be decoded one by one
// until the data ends, instead of an early refusal.
const xdr_stream_ops blind_ops = tolvar::xdr::memory_ops;

// A stream for free passes: only op is set and ops stays null. A filter that tried to read or
// write in free mode would therefore crash here instead of passing unnoticed.
xdr_stream free_stream() {
  xdr_stream xs{};
  xs.op = XDR_OP_FREE;
  return xs;
}

// Decodes counts that yield no array, and then encodes from a null array. The first part must
// settle each case from the count alone, before memory is taken.
TEST(Array, CountsMaximumsAndOverflow) {
  heap_watch heap;
  struct {
    const char *wire;
    uint32_t maximum;
    uint32_t size;
    int32_t ok;
  } cases[] = {
      {"00 00 00 00", 16, 4, 1},               // empty: nothing allocated, pointer stays null
      {"00 00 00 11", 16, 4, 0},               // one above the maximum
      {"40 00 00 00", UINT32_MAX, 4, 0},       // 2^30 elements of 4 bytes do not fit 32 bits
      {"00 01 00 00", UINT32_MAX, 0x10000, 0}, // neither do 2^16 of 2^16
  };
  for (const auto &c : cases) {
    bytes in = hex(c.wire);
    xdr_stream xs;
    xdrmem_create(&xs, in.data(), 4, XDR_OP_DECODE);
    char *array = nullptr;
    // Starts at a value that is in none of the messages.
    uint32_t count = 99;
    EXPECT_EQ(xdr_array(&xs, &array, &count, c.maximum, c.size, proc(xdr_int)), c.ok) << c.wire;
    EXPECT_EQ(array, nullptr) << c.wire;
    // Refused or empty, each case has consumed exactly the four bytes of the count.
    EXPECT_EQ(xs.ops->get_pos(&xs), 4u) << c.wire;
  }
  EXPECT_EQ(heap.taken(), 0);

  char buffer[8] = {};
  xdr_stream xs;
  xdrmem_create(&xs, buffer, 8, XDR_OP_ENCODE);
  char *array = nullptr;
  uint32_t count = 0;
  // Without elements the null array is never needed, so the encode succeeds and writes just the
  // count.
  EXPECT_EQ(xdr_array(&xs, &array, &count, 16, 4, proc(xdr_int)), 1);
  EXPECT_EQ(written(xs), "00 00 00 00");
  count = 1; // elements from nowhere
  EXPECT_EQ(xdr_array(&xs, &array, &count, 16, 4, proc(xdr_int)), 0);
}

// Sends one array through both routes of xdr_array and through six filters whose values are 32
// bits wide. Route and filter must make no difference to the bytes.
TEST(Array, IntegersTakeTheInlineRunOrTheElementPath) {
  // the same bytes through a memory stream (inline) and a stream that
  // grants no inline run (element by element)
  const int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x01020304};
  const char *wire = "00 00 00 06 00 00 00 00 00 00 00 01 ff ff ff ff 80 00 00 00 7f ff ff ff 01 02 03 04";
  xdr_stream_ops no_inline = tolvar::xdr::memory_ops;
  // Only this entry of the copied table changes. A null answer means that no run of bytes can be
  // handed out directly, which leaves the element filter to do the work.
  no_inline.inline_ = [](xdr_stream *, int32_t) -> char * { return nullptr; };
  const xdr_stream_ops *kinds[] = {&tolvar::xdr::memory_ops, &no_inline};
  // The values are compared as bits, so the same list serves signed, unsigned and floating
  // filters. As a float, ff ff ff ff is a NaN and must still come through unchanged.
  xdr_proc filters[] = {proc(xdr_int),    proc(xdr_u_int), proc(xdr_long),
                        proc(xdr_u_long), proc(xdr_enum),  proc(xdr_float)};
  for (const xdr_stream_ops *ops : kinds) {
    for (xdr_proc filter : filters) {
      char buffer[64] = {};
      xdr_stream xs;
      // The stream starts one byte into the buffer, so the inline route cannot count on word
      // alignment. The message needs 28 of the 60 bytes: the count and six elements.
      xdrmem_create(&xs, buffer + 1, 60, XDR_OP_ENCODE); // unaligned on purpose
      xs.ops = ops;
      char *array = reinterpret_cast<char *>(const_cast<int32_t *>(values));
      uint32_t count = 6;
      ASSERT_EQ(xdr_array(&xs, &array, &count, 6, 4, filter), 1);
      EXPECT_EQ(to_hex(buffer + 1, xs.ops->get_pos(&xs)), wire);

      bytes in = hex(wire);
      xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
      xs.ops = ops;
      char *decoded = nullptr;
      count = 0;
      ASSERT_EQ(xdr_array(&xs, &decoded, &count, 6, 4, filter), 1);
      ASSERT_EQ(count, 6u);
      EXPECT_EQ(std::memcmp(decoded, values, sizeof values), 0);
      xdr_stream freeing = free_stream();
      EXPECT_EQ(xdr_array(&freeing, &decoded, &count, 6, 4, filter), 1);
      EXPECT_EQ(decoded, nullptr);

      // a short stream decodes the elements it holds, then fails
      xdrmem_create(&xs, in.data(), 14, XDR_OP_DECODE);
      // A memory stream that the library recognises would be refused before its first element, as
      // the next test shows. The blind table keeps the decode going up to the missing bytes.
      xs.ops = ops == &no_inline ? ops : &blind_ops;
      int32_t mine[6] = {};
      // A pointer that is not null makes the decode fill the caller's storage, so no block is
      // taken and the values can be inspected after the failure.
      decoded = reinterpret_cast<char *>(mine);
      EXPECT_EQ(xdr_array(&xs, &decoded, &count, 6, 4, filter), 0);
      EXPECT_EQ(mine[1], 1);
    }
  }
}

// The count is 0x00100000, or 1,048,576 elements, with only 8 bytes behind it. For elements known
// to take four bytes each on the wire, a memory stream can rule that out before anything is
// allocated.
TEST(Array, ShortMessagesFailBeforeAllocatingUnitArrays) {
  report_watch reports;
  heap_watch heap;
  bytes in = hex("00 10 00 00 00 00 00 01 00 00 00 02");
  // Each of these filters uses four bytes on the wire, even for a short or a char. The element
  // size of 8 passed below is the step in memory and is wide enough for all of them.
  xdr_proc unit_filters[] = {proc(xdr_int), proc(xdr_bool), proc(xdr_short), proc(xdr_char), proc(xdr_float)};
  for (xdr_proc f : unit_filters) {
    xdr_stream xs;
    xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
    char *array = nullptr;
    uint32_t count;
    EXPECT_EQ(xdr_array(&xs, &array, &count, UINT32_MAX, 8, f), 0);
    EXPECT_EQ(array, nullptr);
  }
  EXPECT_EQ(heap.taken(), 0);
  EXPECT_TRUE(reports.seen().empty());

  // other element filters allocate as before, and the failure gives the
  // block back; a free pass afterwards finds nothing to do
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  char *array = nullptr;
  uint32_t count;
  // The 8 bytes after the count hold one double, so the decode cannot get past the second element.
  // One block is taken on the way and is given back.
  EXPECT_EQ(xdr_array(&xs, &array, &count, UINT32_MAX, sizeof(double), proc(xdr_double)), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(heap.taken(), 1);
  EXPECT_EQ(heap.live(), 0);
  xdr_stream freeing = free_stream();
  EXPECT_EQ(xdr_array(&freeing, &array, &count, UINT32_MAX, sizeof(double), proc(xdr_double)), 1);
}

// The message is complete and within the maximum, so the refused allocation is the only thing that
// can fail. Both filters must report it and leave the pointer null.
TEST(Array, OutOfMemoryReports) {
  report_watch reports;
  heap_watch heap;
  bytes in = hex("00 00 00 01 00 00 00 07");
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
  char *array = nullptr;
  uint32_t count;
  heap.fail_call(1);
  EXPECT_EQ(xdr_array(&xs, &array, &count, 4, 4, proc(xdr_int)), 0);
  EXPECT_EQ(array, nullptr);
  xdrmem_create(&xs, in.data(), 8, XDR_OP_DECODE);
  // The first refusal is used up by the array, so it is set again for the reference. That one has
  // no count and would take its value from the first word.
  heap.fail_call(1);
  EXPECT_EQ(xdr_reference(&xs, &array, 4, proc(xdr_int)), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(reports.seen(), std::vector<std::string>(2, "Out of memory: XDR failed"));
}

// xdr_string wants a maximum length that xdr_array has no argument for, while xdr_wrapstring takes
// none. As elements both must accept strings of any length and give the same result.
TEST(Array, StringElementsGetTheUnboundedMaximum) {
  heap_watch heap;
  // A count of 3, then each string as length, text and zeros up to a multiple of four: "a" takes 8
  // bytes, the empty string 4 and "abcde" 12, which makes 28 with the count.
  bytes in = hex("00 00 00 03 00 00 00 01 61 00 00 00 00 00 00 00 00 00 00 05 61 62 63 64 65 00 00 00");
  for (xdr_proc element : {proc(xdr_string), proc(xdr_wrapstring)}) {
    xdr_stream xs;
    xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
    char *array = nullptr;
    uint32_t count;
    ASSERT_EQ(xdr_array(&xs, &array, &count, 10, sizeof(char *), element), 1);
    char **strings = reinterpret_cast<char **>(array);
    EXPECT_STREQ(strings[0], "a");
    // An empty string has to decode to a real, empty text; a null pointer would fail this check.
    EXPECT_STREQ(strings[1], "");
    EXPECT_STREQ(strings[2], "abcde");

    char out[40];
    xdrmem_create(&xs, out, sizeof out, XDR_OP_ENCODE);
    ASSERT_EQ(xdr_array(&xs, &array, &count, 10, sizeof(char *), element), 1);
    EXPECT_EQ(written(xs), to_hex(in));

    xdr_stream freeing = free_stream();
    // The free pass runs over the strings first and then releases the block of pointers, so
    // nothing is left for the caller.
    EXPECT_EQ(xdr_array(&freeing, &array, &count, 10, sizeof(char *), element), 1);
    EXPECT_EQ(array, nullptr);
  }
  EXPECT_EQ(heap.live(), 0);
}

// An element that fails in free mode on its second call.
int free_calls = 0;
// Answers 1, 0, 1 and so on in free mode and acts as xdr_int otherwise. The counter is global, so
// a test has to reset it first.
int32_t picky_free(xdr_stream *xs, int32_t *v) { return xs->op == XDR_OP_FREE ? ++free_calls != 2 : xdr_int(xs, v); }

// A failing element makes the free pass answer 0, but the array itself must still be released and
// its pointer cleared, or the caller would be left with a block it could free twice.
TEST(Array, FreeModeReleasesWhateverTheElementsAnswer) {
  heap_watch heap;
  uint32_t count = 3;
  char *array = static_cast<char *>(rpc_calloc(3, 4));
  xdr_stream freeing = free_stream();
  free_calls = 0;
  EXPECT_EQ(xdr_array(&freeing, &array, &count, 16, 4, proc(picky_free)), 0);
  // The walk ends at the element that failed; the third is not visited.
  EXPECT_EQ(free_calls, 2);
  EXPECT_EQ(array, nullptr);

  // free mode does not check the maximum: all 17 strings are released
  count = 17;
  char **strings = static_cast<char **>(rpc_calloc(17, sizeof(char *)));
  // Taken from the library's own allocator, since the free pass gives them back to it. Two zeroed
  // bytes make an empty string.
  for (int i = 0; i < 17; ++i) strings[i] = static_cast<char *>(rpc_calloc(1, 2));
  array = reinterpret_cast<char *>(strings);
  EXPECT_EQ(xdr_array(&freeing, &array, &count, 16, sizeof(char *), proc(xdr_wrapstring)), 1);
  // Covers the 17 strings, their array and the block of the first half of the test.
  EXPECT_EQ(heap.live(), 0);
  EXPECT_EQ(xdr_array(&freeing, &array, &count, 16, 4, proc(xdr_int)), 1); // null: nothing to do
}

// A vector has no count on the wire, so both sides must know it: three shorts become exactly 12
// bytes. Each is widened to four with its sign, so -2 travels as ff ff ff fe.
TEST(Vector, FixedCountNothingEncodedButTheElements) {
  int16_t shorts[3] = {1, -2, 3};
  char buffer[12];
  xdr_stream xs;
  xdrmem_create(&xs, buffer, sizeof buffer, XDR_OP_ENCODE);
  ASSERT_EQ(xdr_vector(&xs, reinterpret_cast<char *>(shorts), 3, 2, proc(xdr_short)), 1);
  EXPECT_EQ(written(xs), "00 00 00 01 ff ff ff fe 00 00 00 03");
  int32_t words[3] = {};
  xdrmem_create(&xs, buffer, 8, XDR_OP_DECODE);
  // Eight bytes hold two of the three elements, so the vector as a whole fails.
  EXPECT_EQ(xdr_vector(&xs, reinterpret_cast<char *>(words), 3, 4, proc(xdr_int)), 0);
  xdrmem_create(&xs, buffer, 12, XDR_OP_DECODE);
  ASSERT_EQ(xdr_vector(&xs, reinterpret_cast<char *>(words), 3, 4, proc(xdr_int)), 1);
  EXPECT_EQ(words[1], -2);
  for (int op = 0; op < 4; ++op) {
    xdrmem_create(&xs, buffer, 0, static_cast<xdr_op>(op));
    // With a count of 0 there is no element to hand over, so a null object is accepted for each op
    // value from 0 to 3.
    EXPECT_EQ(xdr_vector(&xs, nullptr, 0, 4, proc(xdr_int)), 1) << op;
  }
}

struct node {
  int32_t value;
  node *next;
};

// Recurses through xdr_pointer: the value comes first, then a flag that says whether another node
// follows. If it is 1, xdr_pointer calls this function again for the next node; a 0 ends the list.
// The depth of the stack therefore grows with the length of the list.
int32_t xdr_node(xdr_stream *xs, node *n) {
  return xdr_int(xs, &n->value) && xdr_pointer(xs, reinterpret_cast<char **>(&n->next), sizeof(node), proc(xdr_node));
}

TEST(Pointer, OptionalObjectsAndLinkedLists) {
  heap_watch heap;
  // Flag 1 and value 10, flag 1 and value 11, then flag 0 for the end: two nodes in 20 bytes.
  bytes in = hex("00 00 00 01 00 00 00 0a 00 00 00 01 00 00 00 0b 00 00 00 00");
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  node *list = nullptr;
  ASSERT_EQ(xdr_pointer(&xs, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->value, 10);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->value, 11);
  EXPECT_EQ(list->next->next, nullptr);
  EXPECT_EQ(heap.live(), 2);

  char out[20];
  xdrmem_create(&xs, out, sizeof out, XDR_OP_ENCODE);
  ASSERT_EQ(xdr_pointer(&xs, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)), 1);
  EXPECT_EQ(written(xs), to_hex(in));

  xdr_stream freeing = free_stream();
  EXPECT_EQ(xdr_pointer(&freeing, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)), 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(heap.live(), 0);

  // FALSE clears the pointer without releasing it
  node mine{};
  // The object lives on the stack, so a decode that tried to release it would hand the allocator a
  // block it never gave out.
  node *p = &mine;
  bytes none = hex("00 00 00 00");
  xdrmem_create(&xs, none.data(), 4, XDR_OP_DECODE);
  EXPECT_EQ(xdr_pointer(&xs, reinterpret_cast<char **>(&p), sizeof(node), proc(xdr_node)), 1);
  EXPECT_EQ(p, nullptr);

  // a list cut short gives back every node it allocated, and the free pass
  // the caller may run anyway finds an empty list
  xdrmem_create(&xs, in.data(), 14, XDR_OP_DECODE);
  EXPECT_EQ(xdr_pointer(&xs, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(heap.live(), 0);
  EXPECT_EQ(xdr_pointer(&freeing, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)), 1);
}

// A list recurses once per node in every direction; on a thread of 8 MiB,
// as a program's main thread has on Linux, 100,000 nodes pass.
void *long_list_round_trip(void *passed) {
  const uint32_t nodes = 100'000;
  // Eight bytes for each node, its flag and its value, and four zero bytes at the end as the flag
  // that closes the list: 800,004 in all.
  std::vector<char> wire(size_t{nodes} * 8 + 4);
  for (uint32_t i = 0; i < nodes; ++i) {
    // Numbers travel high byte first, so the 1 of the flag goes into its fourth byte. The value
    // below gets only its low byte, which means it repeats every 256 nodes.
    wire[8 * i + 3] = 1;
    wire[8 * i + 7] = static_cast<char>(i);
  }
  xdr_stream xs;
  xdrmem_create(&xs, wire.data(), static_cast<uint32_t>(wire.size()), XDR_OP_DECODE);
  node *list = nullptr;
  if (!xdr_pointer(&xs, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node))) return nullptr;
  std::vector<char> out(wire.size());
  xdrmem_create(&xs, out.data(), static_cast<uint32_t>(out.size()), XDR_OP_ENCODE);
  bool same = xdr_pointer(&xs, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)) && out == wire;
  xdr_stream freeing = free_stream();
  // Runs whether or not the encoded bytes matched, so a mismatch does not keep the list allocated.
  bool freed = xdr_pointer(&freeing, reinterpret_cast<char **>(&list), sizeof(node), proc(xdr_node)) && !list;
  *static_cast<bool *>(passed) = same && freed;
  return nullptr;
}

TEST(Pointer, LongListsPassOnAnEightMebibyteStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
  GTEST_SKIP() << "frames of instrumented or unoptimised builds are several times larger";
#endif
  // A thread of its own lets the test choose the stack size, whatever limit the process was
  // started with.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u << 20);
  pthread_t thread;
  bool passed = false;
  ASSERT_EQ(pthread_create(&thread, &attributes, long_list_round_trip, &passed), 0);
  // The thread writes to passed, a local of this test, so it has to be finished before the flag is
  // read or goes out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(passed);
}

// A null pointer makes the decode allocate the object; the free pass releases it and clears the
// pointer. That is why the second free pass finds nothing and still succeeds.
TEST(Reference, AllocatesOnDecodeAndReleasesOnFree) {
  heap_watch heap;
  bytes in = hex("00 00 00 2a");
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), 4, XDR_OP_DECODE);
  int32_t *p = nullptr;
  ASSERT_EQ(xdr_reference(&xs, reinterpret_cast<char **>(&p), 4, proc(xdr_int)), 1);
  EXPECT_EQ(*p, 42);
  xdr_stream freeing = free_stream();
  EXPECT_EQ(xdr_reference(&freeing, reinterpret_cast<char **>(&p), 4, proc(xdr_int)), 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(xdr_reference(&freeing, reinterpret_cast<char **>(&p), 4, proc(xdr_int)), 1);
  EXPECT_EQ(heap.live(), 0);
}

// Floats are compared as bits because == cannot do it: a NaN is not equal to itself, and -0 equals
// +0.
uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The patterns are those that arithmetic or a conversion could change: negative zero, both
// infinities, and NaNs with a payload, quiet and signalling. On the wire the high byte comes
// first, for a double across all eight bytes.
TEST(FloatingPoint, BitPatternsTravelUnchanged) {
  const struct {
    uint32_t bits;
    const char *wire;
  } floats[] = {{0x3f800000, "3f 80 00 00"}, {0x80000000, "80 00 00 00"}, {0x7f800000, "7f 80 00 00"},
                {0xff800000, "ff 80 00 00"}, {0x7fc00001, "7f c0 00 01"}, {0x7f800001, "7f 80 00 01"}};
  for (const auto &c : floats) {
    float f;
    std::memcpy(&f, &c.bits, 4);
    char buffer[4];
    xdr_stream xs;
    xdrmem_create(&xs, buffer, 4, XDR_OP_ENCODE);
    ASSERT_EQ(xdr_float(&xs, &f), 1);
    EXPECT_EQ(written(xs), c.wire);
    float back = 0;
    xdrmem_create(&xs, buffer, 4, XDR_OP_DECODE);
    ASSERT_EQ(xdr_float(&xs, &back), 1);
    EXPECT_EQ(float_bits(back), c.bits);
  }
  const struct {
    uint64_t bits;
    const char *wire;
  } doubles[] = {{0x3ff0000000000000, "3f f0 00 00 00 00 00 00"},
                 {0x8000000000000000, "80 00 00 00 00 00 00 00"},
                 {0xfff0000000000000, "ff f0 00 00 00 00 00 00"},
                 {0x7ff0000000000001, "7f f0 00 00 00 00 00 01"},
                 {0x0123456789abcdef, "01 23 45 67 89 ab cd ef"}};
  for (const auto &c : doubles) {
    double d;
    // Copied as bytes, so the double has exactly this pattern; assigning the integer would convert
    // its value instead.
    std::memcpy(&d, &c.bits, 8);
    char buffer[8];
    xdr_stream xs;
    xdrmem_create(&xs, buffer, 8, XDR_OP_ENCODE);
    ASSERT_EQ(xdr_double(&xs, &d), 1);
    EXPECT_EQ(written(xs), c.wire);
    double back = 0;
    xdrmem_create(&xs, buffer, 8, XDR_OP_DECODE);
    ASSERT_EQ(xdr_double(&xs, &back), 1);
    EXPECT_EQ(std::memcmp(&back, &c.bits, 8), 0);
    // the second half is not attempted when the first fails
    xdrmem_create(&xs, buffer, 4, XDR_OP_ENCODE);
    EXPECT_EQ(xdr_double(&xs, &d), 0);
    // Seven bytes hold one whole word and three bytes of the next, so a double that is one byte
    // short is refused.
    xdrmem_create(&xs, buffer, 7, XDR_OP_DECODE);
    EXPECT_EQ(xdr_double(&xs, &back), 0);
  }
}

} // namespace
