// The stub compiler's front end (preprocessor, parser, checker) on any
// input, and every back end on whatever the checker accepts: every input
// must end in output or in diagnostics, never in a crash, a hang or an
// internal error. One '#include "inc.x"' is served from a fixed text, so
// that inclusion is reached too.
#include <cstdint>
#include <string>

#include "backend.hpp"
#include "front.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace rpcgen;
  source_set sources;
  int32_t id = sources.add("fuzz.x", std::string(reinterpret_cast<const char *>(data), size));
  preprocess_options pre;
  pre.defines = {{"RPC_HDR", "1"}};
  pre.read = [](const std::string &path, std::string *text) {
    if (path != "inc.x") return false;
    *text = "const INCLUDED = 3;\nstruct inc { int a<INCLUDED>; };\n";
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
