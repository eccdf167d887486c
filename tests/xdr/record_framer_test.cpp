// The framer: records come out whole however the bytes are split, and the
// bounds (empty fragments, a record's size) hold per record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xdr/record_framer.hpp"

using tolvar::xdr::frame_step;
using tolvar::xdr::record_framer;

namespace {

std::string fragment(const std::string &data, bool last) {
  uint32_t header = uint32_t(data.size()) | (last ? 0x80000000u : 0);
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += char(header >> shift & 0xFF);
  return bytes + data;
}

// The records found in bytes fed in pieces of `piece` bytes; "!" marks a
// fault, after which nothing more is read.
std::vector<std::string> records(const std::string &bytes, size_t piece, uint32_t limit = 0) {
  record_framer marks;
  marks.record_limit = limit;
  std::vector<std::string> found;
  std::string current;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const char *p = bytes.data() + at;
    const char *end = bytes.data() + std::min(bytes.size(), at + piece);
    for (;;) {
      const char *data = nullptr;
      uint32_t length = 0;
      frame_step step = marks.step(p, end, &data, &length);
      if (step == frame_step::more) break;
      if (step == frame_step::fault) {
        found.push_back("!");
        return found;
      }
      if (step == frame_step::data) current.append(data, length);
      if (step == frame_step::record_end) {
        found.push_back(current);
        current.clear();
      }
    }
  }
  if (marks.started) found.push_back("+" + current); // a record still open
  return found;
}

std::string empties(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += fragment("", false);
  return bytes;
}

TEST(RecordFramer, RecordsComeOutWholeAtEverySplit) {
  const std::string stream = fragment("abc", false) + fragment("", false) + fragment("defgh", true) +
                             fragment("", true) + fragment("xyz", true) + fragment("op", false);
  const std::vector<std::string> expected = {"abcdefgh", "", "xyz", "+op"};
  for (size_t piece = 1; piece <= stream.size(); ++piece) EXPECT_EQ(records(stream, piece), expected) << piece;
}

TEST(RecordFramer, EmptyFragmentsAreCountedPerRecord) {
  struct row {
    std::string bytes;
    std::vector<std::string> expected;
  } rows[] = {
      {empties(16) + fragment("a", true), {"a"}},
      {empties(17) + fragment("a", true), {"!"}},
      // the count starts again with every record
      {empties(16) + fragment("a", true) + empties(16) + fragment("b", true), {"a", "b"}},
      // data between them does not reset it
      {empties(8) + fragment("a", false) + empties(9), {"!"}},
      // empty last fragments end records and are not counted
      {std::string() + fragment("", true) + fragment("", true), {"", ""}},
  };
  for (const row &r : rows)
    for (size_t piece : {size_t(1), size_t(3), r.bytes.size()}) EXPECT_EQ(records(r.bytes, piece), r.expected);
}

TEST(RecordFramer, RecordSizeIsBoundedAcrossFragments) {
  const std::string four = fragment("ab", false) + fragment("cd", true);
  EXPECT_EQ(records(four, 1, 4), std::vector<std::string>{"abcd"});
  EXPECT_EQ(records(four, 1, 3), std::vector<std::string>{"!"});
  // the bound is per record
  EXPECT_EQ(records(four + four, 2, 4), (std::vector<std::string>{"abcd", "abcd"}));
}

// Headers taken one at a time, as the record stream does: a broken framer
// refuses every later header and leaves no data to read.
TEST(RecordFramer, BrokenForGood) {
  record_framer f;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(f.take_header(0));
  EXPECT_FALSE(f.take_header(0));
  EXPECT_TRUE(f.broken);
  EXPECT_EQ(f.fragment_left, 0u);
  EXPECT_FALSE(f.last);
  EXPECT_FALSE(f.take_header(0x80000004u));
}

} // namespace
