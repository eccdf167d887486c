// The record-marking stream against a scripted peer: records split into odd
// fragments, bytes delivered in one-byte and random-sized reads, failing
// reads and writes.
#include <gtest/gtest.h>

#include <random>

#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

// The far end of the connection. Reads hand out at most `chunk` bytes (0 =
// as many as asked, -1 = a random count from 1 to 17); once the input is
// used up, or at fail_at, a read answers -1.
struct peer {
  bytes input;
  size_t next = 0;
  int chunk = 0;
  size_t fail_at = SIZE_MAX;
  std::mt19937 random{12345};
  std::vector<int32_t> read_sizes;
  std::vector<bytes> writes;
  int short_writes = 0; // the next n writes take one byte less

  static int32_t read(void *handle, char *buffer, int32_t count) {
    auto *p = static_cast<peer *>(handle);
    p->read_sizes.push_back(count);
    size_t left = std::min(p->input.size(), p->fail_at) - std::min(p->next, std::min(p->input.size(), p->fail_at));
    if (left == 0 || count <= 0) return -1;
    size_t n = std::min<size_t>(left, static_cast<size_t>(count));
    if (p->chunk > 0) n = std::min<size_t>(n, static_cast<size_t>(p->chunk));
    if (p->chunk < 0) n = std::min<size_t>(n, std::uniform_int_distribution<size_t>(1, 17)(p->random));
    std::memcpy(buffer, p->input.data() + p->next, n);
    p->next += n;
    return static_cast<int32_t>(n);
  }
  static int32_t write(void *handle, char *buffer, int32_t count) {
    auto *p = static_cast<peer *>(handle);
    p->writes.emplace_back(buffer, buffer + count);
    if (p->short_writes > 0) {
      --p->short_writes;
      return count - 1;
    }
    return count;
  }
};

// The wire form of records, each cut into fragments of the sizes given in
// turn (the last fragment takes the rest).
bytes frame(const std::vector<bytes> &records, const std::vector<uint32_t> &sizes) {
  bytes out;
  size_t k = 0;
  for (const bytes &r : records) {
    size_t at = 0;
    do {
      uint32_t n = sizes.empty() ? static_cast<uint32_t>(r.size()) : sizes[k++ % sizes.size()];
      bool last = at + n >= r.size();
      if (last) n = static_cast<uint32_t>(r.size() - at);
      uint32_t header = n | (last ? 0x80000000u : 0);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(header >> shift));
      out.insert(out.end(), r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + n));
      at += n;
      if (last) break;
    } while (true);
  }
  return out;
}

struct record_stream {
  xdr_stream xs{};
  peer conn;
  explicit record_stream(uint32_t send = 0, uint32_t recv = 0) {
    xdrrec_create(&xs, send, recv, &conn, peer::read, peer::write);
  }
  ~record_stream() {
    if (xs.private_data) xs.ops->destroy(&xs);
  }
  int32_t put(uint32_t v) {
    xs.op = XDR_OP_ENCODE;
    return xdr_u_int(&xs, &v);
  }
  int32_t get(uint32_t *v) {
    xs.op = XDR_OP_DECODE;
    return xdr_u_int(&xs, v);
  }
};

TEST(RecordStream, BufferSizesFollowTheLibrarySetting) {
  report_watch reports; // a task whose record_buffer_size we set
  struct {
    uint32_t requested;
    int32_t setting;
    bool task;
    int32_t effective;
  } cases[] = {{0, 0, true, 4000},  {99, 0, true, 4000},   {0, 99, true, 4000},
               {0, 200, true, 200}, {99, 202, true, 204},  {101, 0, true, 104},
               {100, 0, true, 100}, {0, 500, false, 4000}, {4096, 0, true, 4096}};
  for (const auto &c : cases) {
    reports.task().record_buffer_size = c.setting;
    rpc_task *task = tolvar::rpc_current_task;
    if (!c.task) tolvar::rpc_current_task = nullptr;
    record_stream r(c.requested, c.requested);
    tolvar::rpc_current_task = task;
    ASSERT_NE(r.xs.private_data, nullptr);
    // the send size shows in the first full write, the receive size in the
    // room offered to the first read
    std::vector<char> data(9000, 'x');
    r.xs.op = XDR_OP_ENCODE;
    ASSERT_EQ(xdr_opaque(&r.xs, data.data(), 9000), 1);
    ASSERT_FALSE(r.conn.writes.empty());
    EXPECT_EQ(static_cast<int32_t>(r.conn.writes[0].size()), c.effective) << c.requested << "/" << c.setting;
    r.conn.input = hex("80 00 00 00");
    EXPECT_EQ(xdrrec_skiprecord(&r.xs), 1);
    uint32_t v;
    EXPECT_EQ(r.get(&v), 0);
    ASSERT_FALSE(r.conn.read_sizes.empty());
    EXPECT_EQ(r.conn.read_sizes[0], c.effective) << c.requested << "/" << c.setting;
  }
}

TEST(RecordStream, EndOfRecordSendsOrParks) {
  {
    record_stream r;
    ASSERT_EQ(r.put(0x01020304), 1);
    ASSERT_EQ(xdrrec_endofrecord(&r.xs, 1), 1);
    ASSERT_EQ(r.conn.writes.size(), 1u);
    EXPECT_EQ(to_hex(r.conn.writes[0]), "80 00 00 04 01 02 03 04");
  }
  {
    record_stream r;
    r.put(0x0a0b0c0d);
    ASSERT_EQ(xdrrec_endofrecord(&r.xs, 0), 1);
    EXPECT_TRUE(r.conn.writes.empty());
    r.put(0xffffffff);
    ASSERT_EQ(xdrrec_endofrecord(&r.xs, 1), 1);
    ASSERT_EQ(r.conn.writes.size(), 1u);
    EXPECT_EQ(to_hex(r.conn.writes[0]), "80 00 00 04 0a 0b 0c 0d 80 00 00 04 ff ff ff ff");
    // an empty record after that is a lone header
    ASSERT_EQ(xdrrec_endofrecord(&r.xs, 1), 1);
    EXPECT_EQ(to_hex(r.conn.writes[1]), "80 00 00 00");
  }
  {
    // 200 bytes through a send size of 100: fragments of 96, 96 and 8
    record_stream r(100, 100);
    std::vector<char> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    r.xs.op = XDR_OP_ENCODE;
    ASSERT_EQ(xdr_opaque(&r.xs, data.data(), 200), 1);
    ASSERT_EQ(xdrrec_endofrecord(&r.xs, 0), 1); // a record in several fragments is always sent
    ASSERT_EQ(r.conn.writes.size(), 3u);
    EXPECT_EQ(to_hex(bytes(r.conn.writes[0].begin(), r.conn.writes[0].begin() + 5)), "00 00 00 60 00");
    EXPECT_EQ(to_hex(bytes(r.conn.writes[1].begin(), r.conn.writes[1].begin() + 5)), "00 00 00 60 60");
    EXPECT_EQ(to_hex(r.conn.writes[2]), "80 00 00 08 c0 c1 c2 c3 c4 c5 c6 c7");
    EXPECT_EQ(r.conn.writes[0].size(), 100u);
  }
  {
    // units alone fill fragments the same way
    record_stream r(100, 100);
    for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(r.put(i), 1);
    ASSERT_EQ(xdrrec_endofrecord(&r.xs, 0), 1);
    ASSERT_EQ(r.conn.writes.size(), 2u);
    EXPECT_EQ(r.conn.writes[0].size(), 100u);
    EXPECT_EQ(to_hex(bytes(r.conn.writes[1].begin(), r.conn.writes[1].begin() + 8)), "80 00 00 18 00 00 00 18");
  }
}

TEST(RecordStream, FailingWritesFailTheOperation) {
  record_stream r(100, 100);
  r.conn.short_writes = 1;
  for (uint32_t i = 0; i < 24; ++i) ASSERT_EQ(r.put(i), 1);
  EXPECT_EQ(r.put(24), 0); // the full area does not go out whole
  record_stream s;
  s.put(1);
  s.conn.short_writes = 1;
  EXPECT_EQ(xdrrec_endofrecord(&s.xs, 1), 0);
}

// Records of units 0x00000000, 0x01010101, ... with a string in the middle.
std::vector<bytes> sample_records() {
  std::vector<bytes> records;
  for (int r = 0; r < 4; ++r) {
    bytes rec;
    for (int u = 0; u < 5 + r; ++u)
      for (int b = 0; b < 4; ++b) rec.push_back(static_cast<char>(r * 16 + u));
    bytes text = hex("00 00 00 05 68 65 6c 6c 6f 00 00 00");
    rec.insert(rec.end(), text.begin(), text.end());
    records.push_back(rec);
  }
  return records;
}

void read_samples(record_stream &r, int first, int last) {
  for (int rec = first; rec <= last; ++rec) {
    ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1) << rec;
    for (int u = 0; u < 5 + rec; ++u) {
      uint32_t v = 0;
      ASSERT_EQ(r.get(&v), 1) << rec << "/" << u;
      ASSERT_EQ(v, 0x01010101u * static_cast<uint32_t>(rec * 16 + u)) << rec << "/" << u;
    }
    char *text = nullptr;
    ASSERT_EQ(xdr_wrapstring(&r.xs, &text), 1);
    EXPECT_STREQ(text, "hello");
    xdr_free(proc(xdr_wrapstring), &text);
    uint32_t past;
    EXPECT_EQ(r.get(&past), 0) << "read beyond record " << rec;
  }
}

TEST(RecordStream, OddFragmentsAndReadSizesDecodeAsOneRun) {
  const std::vector<std::vector<uint32_t>> splits = {{}, {1}, {3, 5}, {7, 0, 2}, {6, 13, 1, 0}};
  const int chunks[] = {0, 1, 3, -1};
  for (const auto &split : splits) {
    for (int chunk : chunks) {
      SCOPED_TRACE(testing::Message() << "split " << split.size() << " chunk " << chunk);
      record_stream r(0, 100);
      r.conn.input = frame(sample_records(), split);
      r.conn.chunk = chunk;
      read_samples(r, 0, 3);
      EXPECT_EQ(xdrrec_eof(&r.xs), 1);
      // at a record boundary skipping reads nothing; the next read finds the
      // connection ended
      EXPECT_EQ(xdrrec_skiprecord(&r.xs), 1);
      uint32_t v;
      EXPECT_EQ(r.get(&v), 0);
    }
  }
}

TEST(RecordStream, SkipRecordLandsOnTheNextRecord) {
  record_stream r;
  r.conn.input = frame(sample_records(), {5, 3});
  ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1);
  uint32_t v;
  ASSERT_EQ(r.get(&v), 1);
  // record 0 is left after one unit; the skip that starts record 2 in
  // read_samples passes over record 1 unread
  ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1);
  read_samples(r, 2, 3);
}

TEST(RecordStream, EofLooksOnlyAtWhatIsBuffered) {
  {
    record_stream r;
    r.conn.input = frame(sample_records(), {});
    read_samples(r, 0, 0);
    EXPECT_EQ(xdrrec_eof(&r.xs), 0); // the other records arrived in the same read
    read_samples(r, 1, 3);
    EXPECT_EQ(xdrrec_eof(&r.xs), 1);
  }
  {
    // eof skips the unread rest of a record; a read failing meanwhile is eof
    record_stream r;
    r.conn.input = frame(sample_records(), {8});
    r.conn.chunk = 10;
    r.conn.fail_at = 30;
    ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1);
    uint32_t v;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(r.get(&v), 1) << i; // bytes 0 to 23
    EXPECT_EQ(r.get(&v), 0); // unit 4 lies at bytes 28 to 31; the read from 30 on fails
    EXPECT_EQ(xdrrec_eof(&r.xs), 1);
  }
}

TEST(RecordStream, ZeroLengthReadIsTheEndOfTheStream) {
  record_stream r;
  r.xs.ops->destroy(&r.xs);
  xdrrec_create(
      &r.xs, 0, 0, &r.conn, [](void *, char *, int32_t) -> int32_t { return 0; }, peer::write);
  EXPECT_EQ(xdrrec_skiprecord(&r.xs), 1);
  uint32_t v;
  EXPECT_EQ(r.get(&v), 0);
}

TEST(RecordStream, InlineWithinTheFragmentAndTheBuffer) {
  record_stream r;
  r.conn.input = frame({hex("00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04")}, {8});
  r.xs.op = XDR_OP_DECODE;
  ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1);
  EXPECT_EQ(r.xs.ops->inline_(&r.xs, 4), nullptr); // no fragment header read yet
  uint32_t v;
  ASSERT_EQ(r.get(&v), 1);
  char *unit = r.xs.ops->inline_(&r.xs, 4);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(to_hex(unit, 4), "00 00 00 02");
  EXPECT_EQ(r.xs.ops->inline_(&r.xs, 4), nullptr); // the fragment is used up
  ASSERT_EQ(r.get(&v), 1);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(r.xs.ops->inline_(&r.xs, 8), nullptr);
  EXPECT_NE(r.xs.ops->inline_(&r.xs, 4), nullptr);

  r.xs.op = XDR_OP_ENCODE;
  char *room = r.xs.ops->inline_(&r.xs, 8);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "\0\0\0\x09\0\0\0\x0a", 8);
  EXPECT_EQ(r.xs.ops->inline_(&r.xs, 5000), nullptr);
  ASSERT_EQ(xdrrec_endofrecord(&r.xs, 1), 1);
  EXPECT_EQ(to_hex(r.conn.writes[0]), "80 00 00 08 00 00 00 09 00 00 00 0a");
  r.xs.op = XDR_OP_FREE;
  EXPECT_EQ(r.xs.ops->inline_(&r.xs, 4), nullptr);
}

TEST(RecordStream, NoPositionAndDestroyedStreamsRefuseEverything) {
  record_stream r;
  EXPECT_EQ(r.xs.ops->get_pos(&r.xs), UINT32_MAX);
  EXPECT_EQ(r.xs.ops->set_pos(&r.xs, 0), 0);
  r.xs.op = XDR_OP_DECODE;
  EXPECT_EQ(r.xs.ops->get_pos(&r.xs), UINT32_MAX);
  r.xs.ops->destroy(&r.xs);
  EXPECT_EQ(r.xs.private_data, nullptr);
  r.xs.ops->destroy(&r.xs);
  uint32_t v = 0;
  char c;
  EXPECT_EQ(r.put(v), 0);
  EXPECT_EQ(r.get(&v), 0);
  EXPECT_EQ(r.xs.ops->put_bytes(&r.xs, "a", 1), 0);
  EXPECT_EQ(r.xs.ops->get_bytes(&r.xs, &c, 1), 0);
  EXPECT_EQ(r.xs.ops->inline_(&r.xs, 4), nullptr);
  EXPECT_EQ(r.xs.ops->get_pos(&r.xs), UINT32_MAX);
  EXPECT_EQ(xdrrec_endofrecord(&r.xs, 1), 0);
  EXPECT_EQ(xdrrec_skiprecord(&r.xs), 0);
  EXPECT_EQ(xdrrec_eof(&r.xs), 0);
}

TEST(RecordStream, CreationOutOfMemoryReportsAndLeavesNoState) {
  report_watch reports;
  for (int failing = 1; failing <= 2; ++failing) {
    heap_watch heap;
    heap.fail_call(failing);
    xdr_stream xs{};
    peer conn;
    xdrrec_create(&xs, 0, 0, &conn, peer::read, peer::write);
    EXPECT_EQ(xs.private_data, nullptr);
    EXPECT_EQ(xs.ops, nullptr);
    EXPECT_EQ(heap.live(), 0);
  }
  ASSERT_EQ(reports.seen().size(), 2u);
  EXPECT_EQ(reports.seen()[1], "Out of memory: XDR failed");
  // sizes too large to frame are refused the same way
  xdr_stream xs{};
  peer conn;
  xdrrec_create(&xs, 0xfffffffd, 0, &conn, peer::read, peer::write);
  EXPECT_EQ(xs.private_data, nullptr);
  EXPECT_EQ(reports.seen().size(), 3u);
}

TEST(RecordStream, LengthsBeyondTheLastFragmentFailBeforeAllocating) {
  heap_watch heap;
  {
    record_stream r;
    r.conn.input = frame({hex("7f ff ff f0 61 62 63 64")}, {});
    ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1);
    int live = heap.live();
    char *p = nullptr;
    uint32_t n;
    r.xs.op = XDR_OP_DECODE;
    EXPECT_EQ(xdr_bytes(&r.xs, &p, &n, UINT32_MAX), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(heap.live(), live);
  }
  {
    // in a fragment that is not the last the stream cannot tell: the
    // allocation happens, and the failure gives it back
    record_stream r;
    r.conn.input = frame({hex("00 00 00 09 61 62 63 64 65")}, {4, 1});
    ASSERT_EQ(xdrrec_skiprecord(&r.xs), 1);
    int live = heap.live();
    char *p = nullptr;
    uint32_t n;
    r.xs.op = XDR_OP_DECODE;
    int taken = heap.taken();
    EXPECT_EQ(xdr_bytes(&r.xs, &p, &n, UINT32_MAX), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(heap.taken(), taken + 1);
    EXPECT_EQ(heap.live(), live);
  }
}

TEST(RecordStream, RoundTripThroughSmallFragmentsAndRandomReads) {
  std::mt19937 random(777);
  record_stream writer(100, 100);
  std::vector<std::vector<uint32_t>> sent;
  for (int rec = 0; rec < 40; ++rec) {
    std::vector<uint32_t> units(std::uniform_int_distribution<size_t>(0, 60)(random));
    for (auto &u : units) u = static_cast<uint32_t>(random());
    for (uint32_t u : units) ASSERT_EQ(writer.put(u), 1);
    ASSERT_EQ(xdrrec_endofrecord(&writer.xs, rec % 3 == 0), 1);
    sent.push_back(units);
  }
  ASSERT_EQ(xdrrec_endofrecord(&writer.xs, 1), 1);
  record_stream reader(0, 100);
  for (const bytes &w : writer.conn.writes) reader.conn.input.insert(reader.conn.input.end(), w.begin(), w.end());
  reader.conn.chunk = -1;
  for (const auto &units : sent) {
    ASSERT_EQ(xdrrec_skiprecord(&reader.xs), 1);
    for (uint32_t u : units) {
      uint32_t v;
      ASSERT_EQ(reader.get(&v), 1);
      ASSERT_EQ(v, u);
    }
    uint32_t v;
    ASSERT_EQ(reader.get(&v), 0);
  }
}

} // namespace
