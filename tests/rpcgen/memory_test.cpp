// The compiler's memory against its input: a file of many small definitions
// is compiled and written as the command does it, while every allocation
// of the process is counted, and the most it held at once is weighed
// against the size of the text and of what was written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "backend.hpp"
#include "front.hpp"

namespace {

std::atomic<size_t> in_use{0}, peak{0};

// Each block carries its size in front of it, so that any delete can count
// it back.
constexpr size_t header = alignof(std::max_align_t);

void *counted_new(size_t size) {
  void *block = std::malloc(size + header);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t *>(block) = size;
  size_t now = in_use += size;
  for (size_t top = peak.load(); now > top && !peak.compare_exchange_weak(top, now);) {
  }
  return static_cast<char *>(block) + header;
}

void counted_delete(void *p) {
  if (!p) return;
  void *block = static_cast<char *>(p) - header;
  in_use -= *static_cast<size_t *>(block);
  std::free(block);
}

} // namespace

void *operator new(size_t size) { return counted_new(size); }
void *operator new[](size_t size) { return counted_new(size); }
void operator delete(void *p) noexcept { counted_delete(p); }
void operator delete[](void *p) noexcept { counted_delete(p); }
void operator delete(void *p, size_t) noexcept { counted_delete(p); }
void operator delete[](void *p, size_t) noexcept { counted_delete(p); }

namespace {

using namespace rpcgen;

std::string many_constants(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "const CONSTANT_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return text;
}

std::string long_program(int n) {
  std::string text = "struct arg { int a; };\nprogram LONG_PROG {\n  version LONG_V1 {\n";
  for (int i = 0; i < n; ++i)
    text += "    arg PROC_" + std::to_string(i) + "(arg, int, unsigned hyper) = " + std::to_string(i + 1) + ";\n";
  return text + "  } = 1;\n} = 0x20000001;\n";
}

std::string many_types(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "enum color_" + k + " { RED_" + k + " = 1, GREEN_" + k + " = 2 };\n";
    text += "struct point_" + k + " { int x; unsigned hyper y; string label<64>; opaque data[16]; point_" + k +
            " *next; };\n";
    text += "union pick_" + k + " switch (color_" + k + " c) { case RED_" + k + ": point_" + k + " p; case GREEN_" + k +
            ": int n; default: void; };\n";
    text += "typedef point_" + k + " points_" + k + "<>;\n";
  }
  text += "program BIG_PROG { version BIG_V1 {\n";
  for (int i = 0; i < n; ++i)
    text += "  pick_" + std::to_string(i) + " PROC_" + std::to_string(i) + "(point_" + std::to_string(i) +
            ") = " + std::to_string(i + 1) + ";\n";
  return text + "} = 1; } = 0x20000001;\n";
}

// The most the process held while one output of the default back end was
// made from text, over what it held before; the output's size too.
size_t peak_while_writing(const std::string &text, std::string_view flag, size_t *written) {
  const backend &b = *backends().front();
  const output_kind *kind = nullptr;
  for (const output_kind &k : b.outputs())
    if (k.flag == flag) kind = &k;
  if (!kind) throw std::logic_error("no such output");
  settings s;
  s.base = "many";
  s.source_name = "many.x";
  s.by_value = true;
  const size_t before = in_use;
  peak = before;
  {
    source_set sources;
    int32_t id = sources.add("many.x", text);
    preprocess_options pre;
    pre.defines = {{std::string(kind->define), "1"}};
    diagnostics diags;
    std::unique_ptr<model::naming> names = b.naming(*kind, s);
    std::optional<model::file> f = compile(sources, id, pre, names.get(), diags);
    if (!f) throw std::logic_error(diags.render(sources));
    *written = b.generate(*kind, *f, s, diags).size();
  }
  return peak - before;
}

TEST(Memory, TheCompilerNeedsAFewTimesItsInput) {
  struct memory_case {
    const char *what;
    std::string text;
    const char *flag;
  };
  const memory_case cases[] = {
      {"100,000 constants, the header", many_constants(100'000), "-h"},
      {"5,000 each of enum, struct, union and typedef, and a program, the filters", many_types(5'000), "-c"},
      {"the same, the header", many_types(5'000), "-h"},
      {"one program of 50,000 procedures, the header", long_program(50'000), "-h"},
  };
  for (const memory_case &c : cases) {
    size_t written = 0;
    const size_t held = peak_while_writing(c.text, c.flag, &written);
    // Beside the text, what is written is held until the command writes
    // it (in blocks, so about once, with room to spare); the rest is the
    // tree and the checker's tables, a few bytes for each byte of text.
    // Holding every token, or a kilobyte a definition, was four times this.
    const double times = static_cast<double>(held) / static_cast<double>(c.text.size());
    EXPECT_LE(held, 16 * c.text.size() + 2 * written)
        << c.what << ": " << held << " bytes held for " << c.text.size() << " bytes of text (" << times
        << " times) and " << written << " written";
  }
}

} // namespace
