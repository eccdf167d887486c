// Lengths and counts that a peer announces cost memory only once the peer
// has sent what they announce: a decode never holds more than the message
// can still deliver justifies, over memory streams, over records whose
// fragments keep coming, and over streams the library cannot see into.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/memory.hpp"
#include "xdr/stream_kinds.hpp"
#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// Two 32-bit fields, so an element takes 8 bytes both in memory and on the wire and has no
// padding. That lets a whole decoded array be compared with memcmp.
struct pair {
  int32_t a, b;
};
// Counts the elements that a failed decode walks when it cleans up. It is shared by all cases, so
// it has to be set back to 0 before each decode.
int free_passes = 0;
int32_t xdr_pair(xdr_stream *xs, pair *p) {
  if (xs->op == XDR_OP_FREE) ++free_passes;
  return xdr_int(xs, &p->a) && xdr_int(xs, &p->b);
}

// A connection that hands out its bytes in reads of at most 7 bytes.
struct byte_source {
  bytes data;
  size_t next = 0;
  static int32_t read(void *handle, char *buffer, int32_t count) {
    auto *s = static_cast<byte_source *>(handle);
    // A read gets the smallest of what is left, what was asked for and 7. With 20 bytes left and a
    // request for 100, the reads give 7, 7 and 6; the next one answers -1, so running dry is an
    // error and not an empty read.
    size_t n = std::min({s->data.size() - s->next, static_cast<size_t>(count), size_t{7}});
    if (n == 0) return -1;
    std::memcpy(buffer, s->data.data() + s->next, n);
    s->next += n;
    return static_cast<int32_t>(n);
  }
  // Needed only because xdrrec_create takes a callback for each direction; the streams built here
  // only decode.
  static int32_t write(void *handle, char *buffer, int32_t count) {
    static_cast<byte_source *>(handle)->data.insert(static_cast<byte_source *>(handle)->data.end(), buffer,
                                                    buffer + count);
    return count;
  }
};

// A record stream reading `body` as one record cut into fragments of the
// given size (the last takes the rest).
struct record_reader {
  // The stream is handed the address of conn, so a record_reader has to stay where it was built: a
  // copy would still read from the old conn.
  xdr_stream xs{};
  byte_source conn;
  record_reader(const bytes &body, uint32_t fragment) {
    for (size_t at = 0;;) {
      size_t n = std::min<size_t>(fragment, body.size() - at);
      bool last = at + n == body.size();
      // A fragment header is four bytes, high byte first: the top bit marks the last fragment and
      // the rest is its length. A body of 16 bytes cut at 8 gives 00 00 00 08 and then 80 00 00
      // 08. An empty body still gets one header, 80 00 00 00.
      uint32_t header = static_cast<uint32_t>(n) | (last ? 0x80000000u : 0);
      for (int shift = 24; shift >= 0; shift -= 8) conn.data.push_back(static_cast<char>(header >> shift));
      conn.data.insert(conn.data.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
      at += n;
      if (last) break;
    }
    xdrrec_create(&xs, 0, 0, &conn, byte_source::read, byte_source::write);
    xs.op = XDR_OP_DECODE;
    // A record stream starts out in front of its first record; the skip enters that record, and
    // only then can the filters decode.
    xdrrec_skiprecord(&xs);
  }
  // Gives back the stream's own buffers. The heap check after decode_through counts on this having
  // run by then.
  ~record_reader() { xs.ops->destroy(&xs); }
};

// The same functions in a table at another address: the stream works as a memory stream does, but
// the library cannot tell it for one.
const xdr_stream_ops blind_ops = tolvar::xdr::memory_ops;

enum class stream_kind { memory, record, blind };

// Runs decode over wire through a stream of the given kind.
int32_t decode_through(stream_kind kind, const bytes &wire, const std::function<int32_t(xdr_stream *)> &decode) {
  if (kind == stream_kind::record) {
    record_reader r(wire, 8);
    return decode(&r.xs);
  }
  bytes copy = wire;
  xdr_stream xs;
  xdrmem_create(&xs, copy.data(), static_cast<uint32_t>(copy.size()), XDR_OP_DECODE);
  // Swapped after xdrmem_create, which installs its own table; buffer and position stay as they
  // were set up.
  if (kind == stream_kind::blind) xs.ops = &blind_ops;
  return decode(&xs);
}

struct announced_case {
  const char *what;
  const char *wire; // a huge length, then a few bytes of what it announces
  std::function<int32_t(xdr_stream *, char **)> decode;
};

// The announced sizes are huge but valid, so no range check can end the decode early. 0x0fffffff
// pairs of 8 bytes make 2,147,483,640 bytes, which fits 32 bits, and the maximum is UINT32_MAX.
// Only the missing data can make the decode fail.
TEST(AnnouncedSizes, HugeLengthsCostOnlyWhatArrivedAndFreeOnlyWhatWasReached) {
  const announced_case cases[] = {
      {"array of pairs", "0f ff ff ff 00 00 00 01 00 00 00 02 00 00 00 03",
       [](xdr_stream *x, char **p) {
         uint32_t n;
         return xdr_array(x, p, &n, UINT32_MAX, sizeof(pair), proc(xdr_pair));
       }},
      {"array of hypers", "0f ff ff ff 00 00 00 01 00 00 00 02 00 00 00 03",
       [](xdr_stream *x, char **p) {
         uint32_t n;
         return xdr_array(x, p, &n, UINT32_MAX, sizeof(int64_t), proc(xdr_hyper));
       }},
      {"array of ints", "0f ff ff ff 00 00 00 01 00 00 00 02 00 00 00 03",
       [](xdr_stream *x, char **p) {
         uint32_t n;
         return xdr_array(x, p, &n, UINT32_MAX, sizeof(int32_t), proc(xdr_int));
       }},
      {"opaque", "7f ff ff f0 61 62 63 64 65 66 67 68",
       [](xdr_stream *x, char **p) {
         uint32_t n;
         return xdr_bytes(x, p, &n, UINT32_MAX);
       }},
      {"string", "7f ff ff f0 61 62 63 64 65 66 67 68", [](xdr_stream *x, char **p) { return xdr_wrapstring(x, p); }},
  };
  for (stream_kind kind : {stream_kind::memory, stream_kind::record, stream_kind::blind}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + " through stream kind " + std::to_string(static_cast<int>(kind)));
      report_watch reports;
      bytes wire = hex(c.wire);
      heap_watch heap;
      free_passes = 0;
      char *object = nullptr;
      EXPECT_EQ(decode_through(kind, wire, [&](xdr_stream *x) { return c.decode(x, &object); }), 0);
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(heap.live(), 0);
      EXPECT_LE(heap.peak_bytes(), size_t{80 * 1024}); // a first share, and the stream's buffers
      // The 12 bytes after the count hold one whole pair and half of the second. Cleaning up may
      // visit the elements reached, not the 268,435,455 announced.
      EXPECT_LE(free_passes, 3);
      EXPECT_TRUE(reports.seen().empty());
    }
  }
}

// The counterpart of the test above: the announced data does arrive, and a decode that takes
// memory in steps must still join it without loss. The wire is 1,800,016 bytes, so the record
// stream sees 225,002 fragments of 8 bytes.
TEST(AnnouncedSizes, LargeItemsThroughManyFragmentsArriveWhole) {
  const uint32_t count = 100'000;
  std::vector<pair> pairs(count);
  std::vector<int32_t> ints(count);
  std::string text(300'000, 'x');
  for (uint32_t i = 0; i < count; ++i) {
    pairs[i] = {static_cast<int32_t>(i), -static_cast<int32_t>(i)};
    ints[i] = static_cast<int32_t>(i * 7);
    // A letter at every third place makes the text differ along its length, so a chunk stored in
    // the wrong place shows up. The last index is 299,997, inside the 300,000 bytes.
    text[i * 3] = static_cast<char>('a' + i % 26);
  }
  bytes wire(3 * 1024 * 1024);
  xdr_stream enc;
  xdrmem_create(&enc, wire.data(), static_cast<uint32_t>(wire.size()), XDR_OP_ENCODE);
  char *pairs_out = reinterpret_cast<char *>(pairs.data()), *ints_out = reinterpret_cast<char *>(ints.data());
  char *text_out = text.data();
  uint32_t n = count, m = count, length = static_cast<uint32_t>(text.size() - 1);
  ASSERT_EQ(xdr_array(&enc, &pairs_out, &n, UINT32_MAX, sizeof(pair), proc(xdr_pair)), 1);
  ASSERT_EQ(xdr_array(&enc, &ints_out, &m, UINT32_MAX, sizeof(int32_t), proc(xdr_int)), 1);
  ASSERT_EQ(xdr_bytes(&enc, &text_out, &length, UINT32_MAX), 1); // odd length: padded
  ASSERT_EQ(xdr_wrapstring(&enc, &text_out), 1);
  wire.resize(enc.ops->get_pos(&enc));

  for (stream_kind kind : {stream_kind::memory, stream_kind::record, stream_kind::blind}) {
    SCOPED_TRACE(static_cast<int>(kind));
    heap_watch heap;
    char *pairs_in = nullptr, *ints_in = nullptr, *bytes_in = nullptr, *string_in = nullptr;
    int taken = 0;
    ASSERT_EQ(decode_through(kind, wire,
                             [&](xdr_stream *x) {
                               // Counted inside the callback, so that blocks taken while the
                               // stream was set up stay out. The variable first holds the count at
                               // the start and then the difference.
                               taken = heap.taken();
                               int32_t ok = xdr_array(x, &pairs_in, &n, UINT32_MAX, sizeof(pair), proc(xdr_pair)) &&
                                            xdr_array(x, &ints_in, &m, UINT32_MAX, sizeof(int32_t), proc(xdr_int)) &&
                                            xdr_bytes(x, &bytes_in, &length, UINT32_MAX) &&
                                            xdr_wrapstring(x, &string_in);
                               taken = heap.taken() - taken;
                               return ok;
                             }),
              1);
    // a memory stream vouches for every length: one block each
    if (kind == stream_kind::memory) {
      EXPECT_EQ(taken, 4);
    }
    EXPECT_EQ(std::memcmp(pairs_in, pairs.data(), count * sizeof(pair)), 0);
    EXPECT_EQ(std::memcmp(ints_in, ints.data(), count * sizeof(int32_t)), 0);
    EXPECT_EQ(length, text.size() - 1);
    EXPECT_EQ(std::memcmp(bytes_in, text.data(), length), 0);
    EXPECT_EQ(std::string(string_in), text);
    // The string goes back through its filter in free mode. The other three are single blocks
    // whose elements own nothing, so releasing the block is enough.
    xdr_free(proc(xdr_wrapstring), &string_in);
    rpc_free(bytes_in);
    rpc_free(ints_in);
    rpc_free(pairs_in);
    EXPECT_EQ(heap.live(), 0);
  }
}

} // namespace
