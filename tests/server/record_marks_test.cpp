// Following record marking across reads: records come out whole however the
// bytes are split, and a record of endless empty fragments is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/record_marks.hpp"

using tolvar::server::mark_step;
using tolvar::server::record_marks;

namespace {

std::string fragment(const std::string &data, bool last) {
  uint32_t header = uint32_t(data.size()) | (last ? 0x80000000u : 0);
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += char(header >> shift & 0xFF);
  return bytes + data;
}

// The records found in bytes fed in pieces of `piece` bytes; "!" marks a
// fault, after which nothing more is read.
std::vector<std::string> records(const std::string &bytes, size_t piece) {
  record_marks marks;
  std::vector<std::string> found;
  std::string current;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const char *p = bytes.data() + at;
    const char *end = bytes.data() + std::min(bytes.size(), at + piece);
    for (;;) {
      const char *data = nullptr;
      uint32_t length = 0;
      mark_step step = marks.next(p, end, &data, &length);
      if (step == mark_step::more) break;
      if (step == mark_step::fault) {
        found.push_back("!");
        return found;
      }
      if (step == mark_step::data) current.append(data, length);
      if (step == mark_step::record_end) {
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

TEST(RecordMarks, RecordsComeOutWholeAtEverySplit) {
  const std::string stream = fragment("abc", false) + fragment("", false) + fragment("defgh", true) +
                             fragment("", true) + fragment("xyz", true) + fragment("op", false);
  const std::vector<std::string> expected = {"abcdefgh", "", "xyz", "+op"};
  for (size_t piece = 1; piece <= stream.size(); ++piece) EXPECT_EQ(records(stream, piece), expected) << piece;
}

TEST(RecordMarks, EmptyFragmentsAreCountedPerRecord) {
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

TEST(RecordMarks, PassAnswersFalseOnlyForTheFault) {
  record_marks marks;
  std::string ok = empties(16);
  EXPECT_TRUE(tolvar::server::record_marks_pass(marks, ok.data(), ok.data() + ok.size()));
  EXPECT_TRUE(marks.started);
  std::string more = empties(1);
  EXPECT_FALSE(tolvar::server::record_marks_pass(marks, more.data(), more.data() + more.size()));
}

} // namespace
