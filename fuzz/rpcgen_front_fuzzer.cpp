// The stub compiler's front end (preprocessor, parser, checker) on any
// input, and the C back end on whatever the checker accepts: every input
// must end in output or in diagnostics, never in a crash, a hang or an
// internal error. One '#include "inc.x"' is served from a fixed text, so
// that inclusion is reached too.
#include <cstdint>
#include <string>

#include "c/generate.hpp"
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
  c::c_naming names;
  diagnostics diags;
  std::optional<model::file> f = compile(sources, id, pre, &names, diags);
  (void)diags.render(sources);
  if (!f) return 0;
  c::options o;
  o.base = "fuzz";
  o.source_name = "fuzz.x";
  o.by_value = size % 2 == 0;
  o.caller_storage = size % 3 == 0;
  c::check_options(*f, o, diags);
  if (diags.had_errors()) return 0;
  c::output out;
  c::header(*f, o, out, diags);
  c::xdr(*f, o, out, diags);
  c::client(*f, o, out, diags);
  c::server(*f, o, out, diags);
  c::sample_client(*f, o, out, diags);
  c::sample_server(*f, o, out, diags);
  return 0;
}
