// The stdio stream over a temporary file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "xdr_fixture.hpp"

using namespace xdrtest;

namespace {

class StdioStream : public testing::Test {
protected:
  // The file is named after the running test, so tests of this suite do not write over each
  // other's file.
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("tolvar-xdr-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
                .string();
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Opens the file a second time, so it sees only bytes that have left the writer's buffer; a file
  // that cannot be opened reads as empty text.
  std::string contents() {
    std::string out;
    FILE *f = std::fopen(path_.c_str(), "rb");
    if (!f) return out;
    char c;
    while (std::fread(&c, 1, 1, f) == 1) out += c;
    std::fclose(f);
    return to_hex(out.data(), out.size());
  }
  std::string path_;
};

TEST_F(StdioStream, WritesAreInTheFileAfterDestroy) {
  FILE *f = xdrstdio_fopen(path_.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  xdr_stream xs;
  // Set before the create call so that the check below can show that creating a stream leaves this
  // field alone.
  xs.public_data = &xs;
  xdrstdio_create(&xs, f, XDR_OP_ENCODE);
  EXPECT_EQ(xs.private_data, f);
  EXPECT_EQ(xs.base, nullptr);
  EXPECT_EQ(xs.remaining, 0);
  EXPECT_EQ(xs.public_data, &xs);
  EXPECT_EQ(xs.ops->inline_(&xs, 4), nullptr);

  char abc[] = "abc";
  char *s = abc;
  ASSERT_EQ(xdr_wrapstring(&xs, &s), 1);
  // 4 bytes of length, 3 of text and 1 of padding make 8.
  EXPECT_EQ(xs.ops->get_pos(&xs), 8u);
  uint32_t v = 0xcafef00d;
  ASSERT_EQ(xdr_u_int(&xs, &v), 1);
  // Must come before contents(), since bytes still buffered in f would be missing there. It leaves
  // f open for the decoding half.
  xs.ops->destroy(&xs);
  EXPECT_EQ(contents(), "00 00 00 03 61 62 63 00 ca fe f0 0d");

  // the file is still open: read back through the same handle
  xdrstdio_create(&xs, f, XDR_OP_DECODE);
  // Offset 8 skips the string and lands on the integer, whose 4 bytes are the last of the 12.
  ASSERT_EQ(xs.ops->set_pos(&xs, 8), 1);
  uint32_t back = 0;
  ASSERT_EQ(xdr_u_int(&xs, &back), 1);
  EXPECT_EQ(back, v);
  EXPECT_EQ(xdr_u_int(&xs, &back), 0); // end of file
  ASSERT_EQ(xs.ops->set_pos(&xs, 0), 1);
  // A null pointer makes the decoder allocate the text, which xdr_free releases below.
  char *t = nullptr;
  ASSERT_EQ(xdr_wrapstring(&xs, &t), 1);
  EXPECT_STREQ(t, "abc");
  xdr_free(proc(xdr_wrapstring), &t);
  EXPECT_EQ(xdrstdio_fclose(f), 0);
}

TEST_F(StdioStream, ShortFilesFailAndEmptyRunsReadNothing) {
  FILE *f = xdrstdio_fopen(path_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // One byte short of the 4-byte unit that xdr_int needs.
  std::fwrite("\x01\x02\x03", 1, 3, f);
  ASSERT_EQ(xdrstdio_fclose(f), 0);

  f = xdrstdio_fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  xdr_stream xs;
  xdrstdio_create(&xs, f, XDR_OP_DECODE);
  EXPECT_EQ(xdr_opaque(&xs, nullptr, 0), 1);
  EXPECT_EQ(xs.ops->get_pos(&xs), 0u);
  int32_t v;
  EXPECT_EQ(xdr_int(&xs, &v), 0);
  xs.ops->destroy(&xs);
  EXPECT_EQ(xdrstdio_fclose(f), 0);

  // path_ is a regular file by now, so nothing can exist beneath it.
  EXPECT_EQ(xdrstdio_fopen((path_ + "/no/such/dir").c_str(), "rb"), nullptr);
}

} // namespace
