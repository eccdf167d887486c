// The C back end as the driver sees it: rpcgen's files and flags, -M and -i
// as its own options, and the C names of c_naming.
#include <array>
#include <charconv>
#include <optional>

#include "../backend.hpp"
#include "generate.hpp"

namespace rpcgen::c {

namespace {

// The numbers are positions: naming() indexes of_file and generate() indexes writers with kind.id,
// so these enumerators and both arrays must keep one order. A new output goes into the same place
// in all three and gets a row in files.
enum file_id {
  header_file,
  xdr_file,
  client_file,
  server_file,
  dispatch_file,
  sample_client_file,
  sample_server_file,
  sample_cmake_file
};

using group = output_kind::in;
// The full server and the dispatch-only one share a name and a symbol; group::alone keeps the
// second out of the set, so the two do not both claim $base$_svc.c there.
constexpr std::array<output_kind, 8> files = {{
    {header_file, "-h", "$base$.h", "RPC_HDR", "the header only", group::set},
    {xdr_file, "-c", "$base$_xdr.c", "RPC_XDR", "the filters only", group::set},
    {client_file, "-l", "$base$_clnt.c", "RPC_CLNT", "the client stubs only", group::set, true},
    {server_file, "", "$base$_svc.c", "RPC_SVC", "", group::set, true, true},
    {dispatch_file, "-m", "$base$_svc.c", "RPC_SVC", "the dispatch routines only, without main", group::alone, true,
     true},
    {sample_client_file, "-Sc", "$base$_client.c", "RPC_CLNT", "a sample client", group::samples},
    {sample_server_file, "-Ss", "$base$_server.c", "RPC_SVC", "sample server procedures", group::samples},
    {sample_cmake_file, "-Sm", "CMakeLists.txt", "RPC_HDR", "a sample CMakeLists.txt for the samples", group::samples},
}};

constexpr std::array<backend_option, 2> own_options = {{
    {"-M", "", "stubs that take the result's storage from the caller, and freeresult"},
    {"-i", "size", "runs of at least size units are coded inline (0: never; 5 by default)"},
}};

// The -i size: 5 when the flag is absent, nullopt when its text is not a plain non-negative int.
// from_chars must consume the whole text: '12' gives 12, while '', '3x', '-1' and a number too
// large for an int give nullopt.
std::optional<int> inline_units(const settings &s) {
  const std::string *text = s.own_value("-i");
  if (!text) return 5;
  int n = 0;
  const char *end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, n);
  if (text->empty() || error != std::errc() || stop != end || n < 0) return std::nullopt;
  return n;
}

options options_of(const settings &s, const output_kind &kind) {
  options o;
  o.base = s.base;
  o.source_name = s.source_name;
  o.by_value = s.by_value;
  o.caller_storage = s.own_value("-M") != nullptr;
  // An ill-formed size becomes 5 here without a word; check_options is where it is reported.
  o.inline_units = inline_units(s).value_or(5);
  o.with_main = kind.id != dispatch_file;
  o.local_only = s.local_only;
  o.transports = s.transports;
  return o;
}

class c_backend final : public backend {
public:
  std::string_view set_flag() const override { return ""; }
  std::string_view set_help() const override { return "NAME.h, NAME_xdr.c, NAME_clnt.c and NAME_svc.c"; }
  std::span<const output_kind> outputs() const override { return files; }
  std::span<const backend_option> options() const override { return own_options; }
  std::unique_ptr<model::naming> naming(const output_kind &kind, const settings &s) const override {
    // In file_id order. The includes are given as functions because they depend on the checked
    // file: c_naming calls them when generated() runs.
    constexpr includes_of of_file[] = {header_includes,        xdr_includes,    client_includes,
                                       server_includes,        server_includes, sample_client_includes,
                                       sample_server_includes, header_includes};
    return std::make_unique<c_naming>(options_of(s, kind), of_file[kind.id]);
  }

  std::string check_options(const settings &s) const override {
    // own_value is not null here: inline_units returns nullopt only for a text it was given.
    if (!inline_units(s)) return "-i needs a size, not '" + *s.own_value("-i") + "'";
    return "";
  }

  void check(const model::file &f, const settings &s, diagnostics &diags) const override {
    // The c:: is needed, as the member check_options would hide the free function. files[0] serves
    // for every output: the kind changes with_main alone, which that check does not read.
    c::check_options(f, options_of(s, files[0]), diags);
  }

  output_text generate(const output_kind &kind, const model::file &f, const settings &s,
                       diagnostics &diags) const override {
    using writer = void (*)(const model::file &, const c::options &, output &, diagnostics &);
    constexpr writer writers[] = {c::header, c::xdr,           c::client,        c::server,
                                  c::server, c::sample_client, c::sample_server, c::sample_cmake};
    output out;
    writers[kind.id](f, options_of(s, kind), out, diags);
    return std::move(out.text);
  }
};

} // namespace

const backend &instance() {
  static const c_backend the_backend;
  return the_backend;
}

} // namespace rpcgen::c
