// The C++ back end as the driver sees it: one header, NAME.hpp, with the
// file's value types and codecs in a namespace of its own (--cpp-namespace,
// the file's name by default), and a client, an asynchronous client and a
// server base class per program version.
#include <array>
#include <cctype>

#include "../backend.hpp"
#include "../c/names.hpp"
#include "types.hpp"

namespace rpcgen::cpp {

namespace {

using group = output_kind::in;
constexpr std::array<output_kind, 1> files = {{
    {0, "--cpp-header", "$base$.hpp", "RPC_HDR", "the C++ header only", group::set},
}};

// The spelling of the option is also the key by which namespace_of() and check_options() look it
// up, so a renamed option has to change in all three places.
constexpr std::array<backend_option, 1> own_options = {{
    {"--cpp-namespace", "name", "the namespace of the C++ header (the file's name by default)"},
}};

// Accepts letters, digits and '_' with no digit in front; empty text fails. A qualified name such
// as "a::b" is refused at its ':'. The casts to unsigned char keep the ctype calls defined for
// bytes above 127.
bool is_identifier(const std::string &s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A given name is used unchanged, as check_options() has the test for it. Otherwise the file's
// base name is bent into an identifier: "my-prot" gives "my_prot", "9p" gives "x_9p", and an empty
// base gives "x_".
std::string namespace_of(const settings &s) {
  if (const std::string *given = s.own_value("--cpp-namespace")) return *given;
  std::string n;
  for (char c : s.base) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) n = "x_" + n;
  return n;
}

// Each character that is no letter or digit becomes '_', so "my-prot" gives
// TOLVAR_RPCGEN_MY_PROT_HPP.
std::string guard_of(const std::string &base) {
  std::string g = "TOLVAR_RPCGEN_";
  for (char c : base) g += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return g + "_HPP";
}

// The C back end's names and rules, weighed against the whole library
// (what <tolvar/rpc.hpp> brings), and the few names of its own.
class cpp_naming final : public model::naming {
public:
  cpp_naming() : c_(whole_library()) {}
  void generated(const model::file &f, const std::function<void(const model::generated_name &)> &each) const override {
    c_.generated(f, each);
    // codecs() and stubs() write these names into the same namespace as the file's types, so they
    // have to be reported as taken. Their role is what describe() tells them by; they stem from no
    // definition, hence the null pointers.
    for (const char *n : {"codec", "encode", "decode"})
      each({n, model::name_role::output_name, position{}, nullptr, nullptr, nullptr});
  }
  std::string describe(const model::generated_name &g) const override {
    return g.role == model::name_role::output_name ? "a name of the C++ header" : c_.describe(g);
  }
  std::string reserved(const model::generated_name &g) const override { return c_.reserved(g); }

private:
  static c::includes whole_library() {
    c::includes all;
    all.file = "the C++ header";
    all.tolvar = {"rpc.h"};
    all.own_header = false;
    return all;
  }
  c::c_naming c_;
};

class cpp_backend final : public backend {
public:
  // The span views an array at namespace scope, so it stays valid after the call.
  std::span<const output_kind> outputs() const override { return files; }
  std::span<const backend_option> options() const override { return own_options; }
  std::string_view set_flag() const override { return "--cpp"; }
  std::string_view set_help() const override { return "NAME.hpp, the C++ header"; }
  std::unique_ptr<model::naming> naming(const output_kind &, const settings &) const override {
    return std::make_unique<cpp_naming>();
  }

  // An absent option passes, since namespace_of() then derives a name itself; an option given with
  // empty text is an error.
  std::string check_options(const settings &s) const override {
    const std::string *n = s.own_value("--cpp-namespace");
    if (n && !is_identifier(*n)) return "--cpp-namespace needs a C++ name, not '" + *n + "'";
    return "";
  }

  void check(const model::file &f, const settings &, diagnostics &diags) const override { cpp::check(f, diags); }

  output_text generate(const output_kind &, const model::file &f, const settings &s, diagnostics &) const override {
    header_options o{s.base, s.source_name, namespace_of(s)};
    emitter e;
    e.line("// $s$: written by tolvar-rpcgen --cpp; edit the .x file instead.", {{"s", o.source_name}});
    e.line("#ifndef $g$", {{"g", guard_of(o.base)}});
    e.line("#define $g$", {{"g", guard_of(o.base)}});
    e.blank();
    for (const char *h : {"array", "cstdint", "memory", "optional", "string", "utility", "variant", "vector"})
      e.line("#include <$h$>", {{"h", h}});
    e.blank();
    e.line("#include <tolvar/rpc.hpp>");
    e.blank();
    {
      auto n = e.block("namespace $n$ {", "} // namespace $n$", {{"n", o.space}});
      // The order matters: types() declares the codecs that codecs() defines, and stubs() names
      // both. The block around them closes the namespace at the end of its scope, before the
      // #endif.
      types(e, f, o);
      e.blank();
      codecs(e, f, o);
      stubs(e, f, o);
    }
    e.blank();
    e.line("#endif");
    return e.take();
  }
};

} // namespace

const backend &instance() {
  // Built on the first call and the same object on each later one, so pointers to it stay valid
  // and can be compared.
  static const cpp_backend cpp;
  return cpp;
}

} // namespace rpcgen::cpp
