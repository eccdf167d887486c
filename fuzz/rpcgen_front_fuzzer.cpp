// The stub compiler's front end (preprocessor, parser, checker) on any
// input, and every back end on whatever the checker accepts: every input
// must end in output or in diagnostics, never in a crash, a hang or an
// internal error. Includes are served as the command's reader serves them:
// "inc.x" from a fixed text, "self.x" the input itself (so that an input
// can include itself, twice, as deep as it likes), "dir" refused as a
// directory, and every text held to the size bound the preprocessor gives.
#include <cstdint>
#include <string>

#include "backend.hpp"
#include "front.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace rpcgen;
  source_set sources;
  const std::string input(reinterpret_cast<const char *>(data), size);
  int32_t id = sources.add("fuzz.x", input);
  preprocess_options pre;
  pre.defines = {{"RPC_HDR", "1"}};
  pre.read = [&input](const std::string &path, size_t limit, std::string *text, std::string *why) {
    if (path == "dir") {
      *why = "is a directory";
      return false;
    }
    if (path == "self.x") {
      *text = input;
    } else if (path == "inc.x") {
      *text = "const INCLUDED = 3;\nstruct inc { int a<INCLUDED>; };\n";
    } else {
      return false;
    }
    if (text->size() > limit) {
      *why = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    return true;
  };
  diagnostics diags;
  settings s;
  s.base = "fuzz";
  s.source_name = "fuzz.x";
  s.by_value = size % 2 == 0;
  if (size % 3 == 0) s.own["-M"] = "";
  const backend &first = *backends().front();
  std::unique_ptr<model::naming> names = first.naming(first.outputs()[0], s);
  std::optional<model::file> f = compile(sources, id, pre, names.get(), diags);
  (void)diags.render(sources);
  if (!f) return 0;
  for (const backend *b : backends()) {
    diagnostics d;
    b->check(*f, s, d);
    if (d.had_errors()) continue;
    for (const output_kind &k : b->outputs()) (void)b->generate(k, *f, s, d);
  }
  return 0;
}
