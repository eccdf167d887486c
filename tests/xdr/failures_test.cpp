// What the filters leave behind when they fail: a decode that allocated
// and then ran out of data gives everything back and nulls the caller's
// pointer, and a null object pointer is refused in every direction.
#include <gtest/gtest.h>

#include <functional>

#include "xdr/stream_kinds.hpp"
#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// A memory stream the filters cannot recognise, so they allocate before
// they learn that the data runs out: the way a stream of the caller's own,
// or a record that has more fragments to come, behaves.
const xdr_stream_ops blind_ops = tolvar::xdr::memory_ops;

struct tagged {
  int32_t tag;
  char *name;
  int32_t after;
};
int32_t xdr_tagged(xdr_stream *xs, tagged *t) {
  return xdr_int(xs, &t->tag) && xdr_wrapstring(xs, &t->name) && xdr_int(xs, &t->after);
}

struct node {
  char *name;
  node *next;
};
int32_t xdr_node(xdr_stream *xs, node *n) {
  return xdr_wrapstring(xs, &n->name) &&
         xdr_pointer(xs, reinterpret_cast<char **>(&n->next), sizeof(node), proc(xdr_node));
}

// One allocating filter over its object: decode, then the caller's free
// pass (which must still work on what the failure left).
struct allocating_case {
  const char *name;
  const char *wire; // cut short after at least one allocation
  std::function<int32_t(xdr_stream *, void **object)> run;
};

TEST(FailedDecode, GivesBackEverythingItAllocatedAndNullsThePointer) {
  const allocating_case cases[] = {
      {"bytes", "00 00 00 09 61 62 63 64",
       [](xdr_stream *x, void **o) {
         uint32_t n = 0;
         return xdr_bytes(x, reinterpret_cast<char **>(o), &n, UINT32_MAX);
       }},
      {"string", "00 00 00 09 61 62 63 64",
       [](xdr_stream *x, void **o) { return xdr_string(x, reinterpret_cast<char **>(o), 100); }},
      {"netobj", "00 00 00 09 61 62 63 64",
       [](xdr_stream *x, void **o) {
         static netobj object;
         object.bytes = static_cast<char *>(*o);
         int32_t ok = xdr_netobj(x, &object);
         *o = object.bytes;
         return ok;
       }},
      {"array of strings, the second cut", "00 00 00 03 00 00 00 01 61 00 00 00 00 00 00 05 61 62",
       [](xdr_stream *x, void **o) {
         uint32_t n = 0;
         return xdr_array(x, reinterpret_cast<char **>(o), &n, 10, sizeof(char *), proc(xdr_string));
       }},
      {"array of doubles", "00 00 00 03 3f f0 00 00 00 00 00 00 3f f0",
       [](xdr_stream *x, void **o) {
         uint32_t n = 0;
         return xdr_array(x, reinterpret_cast<char **>(o), &n, 10, sizeof(double), proc(xdr_double));
       }},
      {"reference whose string decoded", "00 00 00 07 00 00 00 02 61 62 00 00",
       [](xdr_stream *x, void **o) {
         return xdr_reference(x, reinterpret_cast<char **>(o), sizeof(tagged), proc(xdr_tagged));
       }},
      {"list cut in its third node",
       "00 00 00 01 00 00 00 01 61 00 00 00 00 00 00 01 00 00 00 01 62 00 00 00 00 00 00 01 00 00 00 04",
       [](xdr_stream *x, void **o) {
         return xdr_pointer(x, reinterpret_cast<char **>(o), sizeof(node), proc(xdr_node));
       }},
  };
  for (const auto &c : cases) {
    report_watch reports;
    heap_watch heap;
    bytes in = hex(c.wire);
    xdr_stream xs;
    xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
    xs.ops = &blind_ops;
    void *object = nullptr;
    EXPECT_EQ(c.run(&xs, &object), 0) << c.name;
    EXPECT_GT(heap.taken(), 0) << c.name << ": the case must allocate to mean anything";
    EXPECT_EQ(object, nullptr) << c.name;
    EXPECT_EQ(heap.live(), 0) << c.name;
    xdr_stream freeing{};
    freeing.op = XDR_OP_FREE;
    EXPECT_EQ(c.run(&freeing, &object), 1) << c.name;
    EXPECT_TRUE(reports.seen().empty()) << c.name;
  }
}

TEST(FailedDecode, CallerStorageStaysTheCallers) {
  // a caller's array and a caller's object are filled in place; a failure
  // releases nothing of theirs
  heap_watch heap;
  bytes in = hex("00 00 00 03 00 00 00 01 00 00 00 02");
  int32_t mine[3] = {7, 7, 7};
  char *array = reinterpret_cast<char *>(mine);
  uint32_t n = 0;
  xdr_stream xs;
  xdrmem_create(&xs, in.data(), static_cast<uint32_t>(in.size()), XDR_OP_DECODE);
  xs.ops = &blind_ops;
  EXPECT_EQ(xdr_array(&xs, &array, &n, 3, 4, proc(xdr_int)), 0);
  EXPECT_EQ(array, reinterpret_cast<char *>(mine));

  tagged object{};
  char *target = reinterpret_cast<char *>(&object);
  bytes cut = hex("00 00 00 07 00 00 00 02 61 62 00 00");
  xdrmem_create(&xs, cut.data(), static_cast<uint32_t>(cut.size()), XDR_OP_DECODE);
  xs.ops = &blind_ops;
  EXPECT_EQ(xdr_reference(&xs, &target, sizeof object, proc(xdr_tagged)), 0);
  EXPECT_EQ(target, reinterpret_cast<char *>(&object));
  EXPECT_EQ(object.tag, 7);
  // the string the failed struct took is the caller's to free, as ever
  EXPECT_EQ(heap.live(), 1);
  xdr_free(proc(xdr_tagged), &object);
  EXPECT_EQ(heap.live(), 0);
}

// Each filter that takes an object, called with a null one.
struct null_case {
  const char *name;
  std::function<int32_t(xdr_stream *)> run;
};

TEST(NullObjects, EveryFilterRefusesThemInEveryDirection) {
  const xdr_union_arm arms[] = {{1, proc(xdr_int)}, {-1, nullptr}};
  uint32_t length = 4;
  char *none = nullptr;
  const null_case cases[] = {
      {"long", [](xdr_stream *x) { return xdr_long(x, nullptr); }},
      {"u_long", [](xdr_stream *x) { return xdr_u_long(x, nullptr); }},
      {"int", [](xdr_stream *x) { return xdr_int(x, nullptr); }},
      {"u_int", [](xdr_stream *x) { return xdr_u_int(x, nullptr); }},
      {"enum", [](xdr_stream *x) { return xdr_enum(x, nullptr); }},
      {"short", [](xdr_stream *x) { return xdr_short(x, nullptr); }},
      {"u_short", [](xdr_stream *x) { return xdr_u_short(x, nullptr); }},
      {"char", [](xdr_stream *x) { return xdr_char(x, nullptr); }},
      {"u_char", [](xdr_stream *x) { return xdr_u_char(x, nullptr); }},
      {"bool", [](xdr_stream *x) { return xdr_bool(x, nullptr); }},
      {"float", [](xdr_stream *x) { return xdr_float(x, nullptr); }},
      {"double", [](xdr_stream *x) { return xdr_double(x, nullptr); }},
      {"hyper", [](xdr_stream *x) { return xdr_hyper(x, nullptr); }},
      {"u_hyper", [](xdr_stream *x) { return xdr_u_hyper(x, nullptr); }},
      {"opaque", [](xdr_stream *x) { return xdr_opaque(x, nullptr, 4); }},
      {"bytes", [&](xdr_stream *x) { return xdr_bytes(x, nullptr, &length, 8); }},
      {"bytes length", [&](xdr_stream *x) { return xdr_bytes(x, &none, nullptr, 8); }},
      {"netobj", [](xdr_stream *x) { return xdr_netobj(x, nullptr); }},
      {"string", [](xdr_stream *x) { return xdr_string(x, nullptr, 8); }},
      {"wrapstring", [](xdr_stream *x) { return xdr_wrapstring(x, nullptr); }},
      {"union", [&](xdr_stream *x) { return xdr_union(x, nullptr, nullptr, arms, nullptr); }},
      {"array", [&](xdr_stream *x) { return xdr_array(x, nullptr, &length, 8, 4, proc(xdr_int)); }},
      {"array count", [&](xdr_stream *x) { return xdr_array(x, &none, nullptr, 8, 4, proc(xdr_int)); }},
      {"vector", [](xdr_stream *x) { return xdr_vector(x, nullptr, 2, 4, proc(xdr_int)); }},
      {"reference", [](xdr_stream *x) { return xdr_reference(x, nullptr, 4, proc(xdr_int)); }},
      {"pointer", [](xdr_stream *x) { return xdr_pointer(x, nullptr, 4, proc(xdr_int)); }},
      // a reference to nothing reaches its filter with nothing on encode
      {"reference to nothing", [&](xdr_stream *x) { return xdr_reference(x, &none, 4, proc(xdr_int)); }},
  };
  for (xdr_op op : {XDR_OP_ENCODE, XDR_OP_DECODE, XDR_OP_FREE}) {
    bytes buffer = hex("00 00 00 01 00 00 00 04 00 00 00 01 00 00 00 01");
    xdr_stream xs;
    xdrmem_create(&xs, buffer.data(), static_cast<uint32_t>(buffer.size()), op);
    for (const auto &c : cases) {
      if (op != XDR_OP_ENCODE && std::string(c.name) == "reference to nothing") continue;
      xs.ops->set_pos(&xs, 0);
      EXPECT_EQ(c.run(&xs), 0) << c.name << " op " << op;
    }
    EXPECT_EQ(none, nullptr);
  }
  // xdr_void takes no object and is the one exception; so are empty runs
  xdr_stream xs = {};
  EXPECT_EQ(xdr_void(&xs, nullptr), 1);
  EXPECT_EQ(xdr_opaque(&xs, nullptr, 0), 1);
  EXPECT_EQ(xdr_vector(&xs, nullptr, 0, 4, proc(xdr_int)), 1);
  EXPECT_EQ(xdr_free(proc(xdr_int), nullptr), 0);
}

} // namespace
