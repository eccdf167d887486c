// The front end on input made to exhaust it: every case ends in a clear
// error (or in output), quickly and in bounded memory, never in a crash.
#include <gtest/gtest.h>

#include <string>

#include "c/names.hpp"
#include "front.hpp"

using namespace rpcgen;

namespace {

// Compiles text as "t.x"; includes of "t.x" are the text itself, "big.x" a
// file of the size given, "empty.x" an empty file, "dir" a directory, as
// the command's reader answers them.
std::string diagnostics_of(const std::string &text, size_t big = 0, size_t *warnings = nullptr) {
  source_set sources;
  int32_t id = sources.add("t.x", text);
  preprocess_options pre;
  pre.read = [&](const std::string &path, size_t limit, std::string *out, std::string *why) {
    if (path == "dir") {
      *why = "is a directory";
      return false;
    }
    *out = path == "t.x" ? text : path == "big.x" ? std::string(big, ' ') : "";
    if (path != "t.x" && path != "big.x" && path != "empty.x") return false;
    if (out->size() > limit) {
      *why = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    return true;
  };
  c::c_naming names;
  diagnostics diags;
  compile(sources, id, pre, &names, diags);
  if (warnings) *warnings = diags.warning_count();
  return diags.render(sources);
}

std::string first_line(const std::string &s) { return s.substr(0, s.find('\n')); }

std::string macro_chain(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
  return text + "const X = M0;\n";
}

TEST(HostileInput, EndsInAClearError) {
  struct hostile_case {
    const char *what;
    std::string text;
    size_t big;
    const char *first;
  };
  const hostile_case cases[] = {
      {"50,000 macros expanding into each other", macro_chain(50'000), 0,
       "t.x:50001:11: error: macro expansion nested too deeply"},
      {"a file that includes itself twice", "#include \"t.x\"\n#include \"t.x\"\n", 0,
       "t.x:1:2: error: #include nested too deeply"},
      {"an include of a directory", "#include \"dir\"\n", 0,
       "t.x:1:10: error: cannot read include file 'dir': is a directory"},
      // the bound counts what was read before: this file's 17 bytes
      {"an include past the size bound", "#include \"big.x\"\n", max_source_bytes + 1,
       "t.x:1:10: error: cannot read include file 'big.x': larger than 67108847 bytes"},
  };
  for (const hostile_case &c : cases) {
    std::string d = diagnostics_of(c.text, c.big);
    EXPECT_EQ(first_line(d), c.first) << c.what;
  }
}

// Inclusions are bounded in number, not only in depth, and the first bound
// reached ends the including: a file that includes itself twice would be
// read 2^64 times, and reported as often.
TEST(HostileInput, InclusionsAreBoundedInAll) {
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "#include \"empty.x\"\n";
  EXPECT_EQ(diagnostics_of(wide), "t.x:4097:2: error: more than 4096 inclusions\n  #include \"empty.x\"\n   ^\n");
  std::string twice = diagnostics_of("#include \"t.x\"\n#include \"t.x\"\n");
  EXPECT_EQ(twice.find("error:", twice.find("error:") + 1), std::string::npos) << twice;
}

// Warnings past the first hundred are counted, not kept.
TEST(HostileInput, AFloodOfWarningsIsCapped) {
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += "#warning w\n";
  size_t warnings = 0;
  std::string d = diagnostics_of(text, 0, &warnings);
  EXPECT_EQ(warnings, 200'000u);
  EXPECT_NE(d.find("t.x:100:2: warning: #warning w"), std::string::npos);
  EXPECT_EQ(d.find("t.x:101:2:"), std::string::npos);
  EXPECT_NE(d.find("199900 more warnings not shown"), std::string::npos);
}

} // namespace
