#include "names.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace rpcgen::c {

using ast::base;
using ast::shape;

namespace {

struct reserved_name {
  const char *name;
  bool macro;
  const char *value; // a macro's replacement on every target, or empty
};
constexpr reserved_name header_names[] = {
#include "reserved_names.inc"
};

// Words no identifier of the output may be: C's and C++'s keywords (the
// output compiles as both), the alternative operator spellings of C++, and
// what the generated code itself calls or includes by name.
constexpr std::string_view keywords[] = {"alignas",
                                         "alignof",
                                         "and",
                                         "and_eq",
                                         "asm",
                                         "auto",
                                         "bitand",
                                         "bitor",
                                         "bool",
                                         "break",
                                         "case",
                                         "catch",
                                         "char",
                                         "char8_t",
                                         "char16_t",
                                         "char32_t",
                                         "class",
                                         "compl",
                                         "concept",
                                         "const",
                                         "consteval",
                                         "constexpr",
                                         "constinit",
                                         "const_cast",
                                         "continue",
                                         "co_await",
                                         "co_return",
                                         "co_yield",
                                         "decltype",
                                         "default",
                                         "delete",
                                         "do",
                                         "double",
                                         "dynamic_cast",
                                         "else",
                                         "enum",
                                         "explicit",
                                         "export",
                                         "extern",
                                         "false",
                                         "float",
                                         "for",
                                         "friend",
                                         "goto",
                                         "if",
                                         "inline",
                                         "int",
                                         "long",
                                         "mutable",
                                         "namespace",
                                         "new",
                                         "noexcept",
                                         "not",
                                         "not_eq",
                                         "nullptr",
                                         "operator",
                                         "or",
                                         "or_eq",
                                         "private",
                                         "protected",
                                         "public",
                                         "register",
                                         "reinterpret_cast",
                                         "requires",
                                         "restrict",
                                         "return",
                                         "short",
                                         "signed",
                                         "sizeof",
                                         "static",
                                         "static_assert",
                                         "static_cast",
                                         "struct",
                                         "switch",
                                         "template",
                                         "this",
                                         "thread_local",
                                         "throw",
                                         "true",
                                         "try",
                                         "typedef",
                                         "typeid",
                                         "typename",
                                         "union",
                                         "unsigned",
                                         "using",
                                         "virtual",
                                         "void",
                                         "volatile",
                                         "wchar_t",
                                         "while",
                                         "xor",
                                         "xor_eq",
                                         "_Bool",
                                         "_Complex",
                                         "_Imaginary"};
constexpr std::string_view c_library[] = {
    "NULL",      "EOF",       "FILE",         "main",         "memset",   "memcpy",   "printf",    "fprintf",
    "fflush",    "stderr",    "stdout",       "exit",         "size_t",   "int8_t",   "uint8_t",   "int16_t",
    "uint16_t",  "int32_t",   "uint32_t",     "int64_t",      "uint64_t", "intptr_t", "uintptr_t", "UINT32_MAX",
    "INT32_MAX", "INT32_MIN", "EXIT_FAILURE", "EXIT_SUCCESS", "timeval"};

bool prefixed(const std::string &name) {
  return name.rfind("tolvar_", 0) == 0 || name.rfind("TOLVAR_", 0) == 0 || name.rfind("__", 0) == 0;
}

} // namespace

const char *c_naming::reserved(const model::generated_name &g) const {
  const std::string &name = g.name;
  bool member = g.member;
  if (std::find(std::begin(keywords), std::end(keywords), name) != std::end(keywords)) return "a keyword of C or C++";
  for (const reserved_name &r : header_names) {
    if (name != r.name || (member && !r.macro)) continue;
    if (r.macro && !g.macro.empty() && g.macro == r.value) return nullptr; // the same definition again
    return r.macro ? "a macro of Tolvar's headers" : "a name of Tolvar's headers";
  }
  if (member) return nullptr;
  if (std::find(std::begin(c_library), std::end(c_library), name) != std::end(c_library))
    return "a name of the C library the output uses";
  if (prefixed(name)) return "a name kept for the library and the compiler (tolvar_, TOLVAR_, __)";
  return nullptr;
}

local_names local_names::familiar(const model::file &f) {
  std::vector<std::string> taken;
  for (const model::generated_name &g : c_naming().generated(f))
    if (!g.member) taken.push_back(g.name);
  std::sort(taken.begin(), taken.end());
  return local_names(kind::familiar, std::move(taken));
}

std::string local_names::operator()(const std::string &name) const {
  bool familiar = kind_ == kind::familiar && !std::binary_search(taken_.begin(), taken_.end(), name);
  return familiar ? name : "tolvar_" + name;
}

std::string local_names::parameter(const std::string &type, const std::string &name) const {
  if (kind_ == kind::none) return type.back() == ' ' ? type.substr(0, type.size() - 1) : type;
  return type + (type.back() == '*' || type.back() == ' ' ? "" : " ") + (*this)(name);
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string c_type(const ast::type_spec &t) {
  switch (t.kind) {
  case base::int_:
  case base::long_:
  case base::bool_:
    return "int32_t";
  case base::uint:
  case base::ulong:
    return "uint32_t";
  case base::hyper:
    return "int64_t";
  case base::uhyper:
    return "uint64_t";
  case base::float_:
    return "float";
  case base::double_:
    return "double";
  case base::char_:
    return "char";
  case base::uchar:
    return "unsigned char";
  case base::short_:
    return "int16_t";
  case base::ushort:
    return "uint16_t";
  case base::string:
    return "char *";
  case base::void_:
    return "void";
  default:
    return t.name;
  }
}

std::string filter_of(const ast::type_spec &t) {
  switch (t.kind) {
  case base::int_:
    return "xdr_int";
  case base::long_:
    return "xdr_long";
  case base::bool_:
    return "xdr_bool";
  case base::uint:
    return "xdr_u_int";
  case base::ulong:
    return "xdr_u_long";
  case base::hyper:
    return "xdr_hyper";
  case base::uhyper:
    return "xdr_u_hyper";
  case base::float_:
    return "xdr_float";
  case base::double_:
    return "xdr_double";
  case base::char_:
    return "xdr_char";
  case base::uchar:
    return "xdr_u_char";
  case base::short_:
    return "xdr_short";
  case base::ushort:
    return "xdr_u_short";
  case base::string:
    return "xdr_wrapstring";
  case base::void_:
    return "xdr_void";
  default:
    return "xdr_" + t.name;
  }
}

bool is_array_type(const ast::type_spec &t) {
  const ast::definition *d = t.resolved;
  for (int guard = 0; d && d->what == ast::kind::typedef_ && guard < 10000; ++guard) {
    if (d->alias.form == shape::fixed_array) return true;
    if (d->alias.form != shape::plain) return false;
    d = d->alias.type.resolved;
  }
  return false;
}

std::string maximum_of(const ast::declaration &d) { return d.has_bound ? d.bound.text : "UINT32_MAX"; }

std::string declare(const ast::declaration &d) {
  const std::string &n = d.name;
  bool opaque = d.type.kind == base::opaque;
  switch (d.form) {
  case shape::void_:
    return "";
  case shape::plain:
    return c_type(d.type) + " " + n;
  case shape::optional:
    return c_type(d.type) + " *" + n;
  case shape::fixed_array:
    return (opaque ? std::string("char") : c_type(d.type)) + " " + n + "[" + d.bound.text + "]";
  case shape::var_array:
    if (d.type.kind == base::string) return "char *" + n;
    return "struct {\n  uint32_t " + n + "_len;\n  " + (opaque ? std::string("char") : c_type(d.type)) + " *" + n +
           "_val;\n} " + n;
  }
  return "";
}

std::string version_suffix(const ast::version &v) {
  std::string suffix = "_";
  return suffix += std::to_string(v.number.resolved.magnitude);
}
std::string client_stub(const ast::procedure &p, const ast::version &v) { return lower(p.name) + version_suffix(v); }
std::string server_procedure(const ast::procedure &p, const ast::version &v) { return client_stub(p, v) + "_svc"; }
std::string argument_struct(const ast::procedure &p, const ast::version &v) { return client_stub(p, v) + "_argument"; }
std::string dispatch_routine(const ast::definition &prog, const ast::version &v) {
  return lower(prog.name) + version_suffix(v);
}
std::string freeresult(const ast::definition &prog, const ast::version &v) {
  return dispatch_routine(prog, v) + "_freeresult";
}

std::string banner(const options &o) {
  return "/* Generated by tolvar-rpcgen from " + o.source_name + ": edit that file, not this one. */";
}

void check_options(const model::file &f, const options &o, diagnostics &diags) {
  if (o.by_value) return;
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    for (const ast::version &v : it.def->versions)
      for (const ast::procedure &p : v.procedures)
        if (p.args.size() > 1)
          diags.error(p.at, "procedure '" + p.name + "' takes " + std::to_string(p.args.size()) +
                                " arguments; only one is allowed without -N");
  }
}

std::vector<model::generated_name> c_naming::generated(const model::file &f) const {
  std::vector<model::generated_name> out;
  auto add = [&](std::string name, position at, std::string what, bool member = false) {
    out.push_back({std::move(name), at, std::move(what), member, ""});
  };
  auto members = [&](const ast::declaration &d, const std::string &owner) {
    if (d.form == shape::void_) return;
    add(d.name, d.at, "member '" + d.name + "' of " + owner, true);
  };
  for (const model::item &it : f.order) {
    const ast::definition *d = it.def;
    if (!d) continue;
    const std::string quoted = "'" + d->name + "'";
    switch (d->what) {
    case ast::kind::constant:
      add(d->name, d->at, "constant " + quoted);
      out.back().macro = d->constant.text;
      break;
    case ast::kind::enum_:
      add(d->name, d->at, "enum " + quoted);
      add("xdr_" + d->name, d->at, "the filter of enum " + quoted);
      for (const ast::enumerator &e : d->enumerators) add(e.name, e.at, "enumerator '" + e.name + "'");
      break;
    case ast::kind::typedef_:
    case ast::kind::struct_:
    case ast::kind::union_:
      add(d->name, d->at, "type " + quoted);
      add("xdr_" + d->name, d->at, "the filter of type " + quoted);
      for (const ast::declaration &m : d->members) members(m, quoted);
      if (d->what == ast::kind::union_) {
        members(d->discriminant, quoted);
        for (const ast::arm &a : d->arms) members(a.body, quoted);
        if (d->has_default) members(d->default_arm, quoted);
      }
      break;
    case ast::kind::program:
      add(d->name, d->at, "program " + quoted);
      for (const ast::version &v : d->versions) {
        add(v.name, v.at, "version '" + v.name + "' (" + v.number.text + ")");
        add(dispatch_routine(*d, v), v.at, "the dispatch routine of version '" + v.name + "'");
        add(freeresult(*d, v), v.at, "the result release routine of version '" + v.name + "'");
        for (const ast::procedure &p : v.procedures) {
          add(p.name, p.at, "procedure '" + p.name + "' (" + p.number.text + ")");
          add(client_stub(p, v), p.at, "the client stub of procedure '" + p.name + "'");
          add(server_procedure(p, v), p.at, "the server procedure of procedure '" + p.name + "'");
          if (p.args.size() > 1) {
            add(argument_struct(p, v), p.at, "the argument record of procedure '" + p.name + "'");
            add("xdr_" + argument_struct(p, v), p.at, "the argument filter of procedure '" + p.name + "'");
          }
        }
      }
      break;
    }
  }
  return out;
}

} // namespace rpcgen::c
