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
  const char *value;  // a macro's replacement on every target, or empty
  const char *header; // the header of Tolvar's that declares it: "pmap.h"
};
constexpr reserved_name header_names[] = {
#include "reserved_names.inc"
};

// Each header of Tolvar's with what it brings: " auth.h platform.h xdr.h ".
struct header_closure {
  const char *header;
  const char *brings;
};
constexpr header_closure header_closures[] = {
#include "header_includes.inc"
};

template <typename T, size_t N> bool among(const T (&list)[N], const std::string &name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Keywords of C (C99 to C23): no name of the output may be one.
constexpr std::string_view c_keywords[] = {
    "auto",     "break",     "case",           "char",          "const",      "continue", "default",      "do",
    "double",   "else",      "enum",           "extern",        "float",      "for",      "goto",         "if",
    "inline",   "int",       "long",           "register",      "restrict",   "return",   "short",        "signed",
    "sizeof",   "static",    "struct",         "switch",        "typedef",    "union",    "unsigned",     "void",
    "volatile", "while",     "_Bool",          "_Complex",      "_Imaginary", "_Alignas", "_Alignof",     "_Atomic",
    "_Generic", "_Noreturn", "_Static_assert", "_Thread_local", "alignas",    "alignof",  "bool",         "constexpr",
    "false",    "nullptr",   "static_assert",  "thread_local",  "true",       "typeof",   "typeof_unqual"};
// Keywords of C++ only, and its alternative operator spellings: legal C. A
// member so named is renamed for C++ (NAME_); any other name costs the
// header its use from C++.
constexpr std::string_view cpp_keywords[] = {
    "and",        "and_eq",           "asm",       "bitand",      "bitor",     "catch",     "char8_t",
    "char16_t",   "char32_t",         "class",     "compl",       "concept",   "consteval", "constinit",
    "const_cast", "co_await",         "co_return", "co_yield",    "decltype",  "delete",    "dynamic_cast",
    "explicit",   "export",           "friend",    "mutable",     "namespace", "new",       "noexcept",
    "not",        "not_eq",           "operator",  "or",          "or_eq",     "private",   "protected",
    "public",     "reinterpret_cast", "requires",  "static_cast", "template",  "this",      "throw",
    "try",        "typeid",           "typename",  "using",       "virtual",   "wchar_t",   "xor",
    "xor_eq"};

// Names of the C library by the header that declares them. stdint.h,
// stddef.h and stdio.h come with every output (through <tolvar/xdr.h>), as
// does struct timeval.
struct c_library_header {
  const char *header; // "" for those of every output
  std::vector<std::string_view> names;
};
const c_library_header c_library[] = {
    {"", {"NULL",     "EOF",      "FILE",      "printf",     "fprintf",   "fflush",    "stderr",   "stdout",
          "size_t",   "int8_t",   "uint8_t",   "int16_t",    "uint16_t",  "int32_t",   "uint32_t", "int64_t",
          "uint64_t", "intptr_t", "uintptr_t", "UINT32_MAX", "INT32_MAX", "INT32_MIN", "timeval"}},
    {"string.h", {"memset", "memcpy"}},
    {"stdlib.h", {"exit", "EXIT_FAILURE", "EXIT_SUCCESS"}},
};

bool prefixed(const std::string &name) {
  return name.rfind("tolvar_", 0) == 0 || name.rfind("TOLVAR_", 0) == 0 || name.rfind("__", 0) == 0;
}

} // namespace

bool is_cpp_keyword(const std::string &name) { return among(cpp_keywords, name); }

bool includes::brings(const std::string &header) const {
  for (const std::string &h : tolvar)
    for (const header_closure &c : header_closures)
      if (h == c.header && std::string_view(c.brings).find(" " + header + " ") != std::string_view::npos) return true;
  return false;
}

// Each output includes what it uses: the stubs the client header, the
// dispatch routines the server header (and the portmapper's for main), so
// that a name of the file clashes only where both meet.
includes header_includes(const options &o, const model::file &f) {
  includes whole{o.base + ".h", {}, {"rpc.h"}, false};
  std::vector<model::generated_name> names = c_naming(whole).generated(f);
  c_naming judge(whole);
  if (std::none_of(names.begin(), names.end(),
                   [&](const model::generated_name &g) { return !judge.reserved(g).empty(); }))
    return whole;
  includes inc{o.base + ".h", {}, {"xdr.h"}, false};
  if (o.caller_storage) inc.tolvar.push_back("control.h"); // rpc_status
  return inc;
}
bool whole_library(const includes &header) { return header.tolvar.front() == "rpc.h"; }
includes xdr_includes(const options &o, const model::file &f) {
  includes inc = header_includes(o, f);
  inc.file = o.base + "_xdr.c";
  inc.own_header = true;
  return inc;
}
includes client_includes(const options &o, const model::file &f) {
  includes inc = xdr_includes(o, f);
  inc.file = o.base + "_clnt.c";
  inc.system = {"string.h"};
  inc.tolvar.push_back("client.h");
  return inc;
}
includes server_includes(const options &o, const model::file &f) {
  includes inc = xdr_includes(o, f);
  inc.file = o.base + "_svc.c";
  inc.system = {"stdio.h", "string.h"};
  inc.tolvar.push_back("server.h");
  if (o.with_main) inc.tolvar.push_back("pmap.h"); // RPCInit, pmap_unset
  inc.main = o.with_main;
  return inc;
}
includes sample_client_includes(const options &o, const model::file &f) {
  includes inc = xdr_includes(o, f);
  inc.file = o.base + "_client.c";
  inc.system = {"stdio.h", "stdlib.h", "string.h"};
  inc.tolvar.push_back("client.h");
  inc.main = true;
  return inc;
}
includes sample_server_includes(const options &o, const model::file &f) {
  includes inc = xdr_includes(o, f);
  inc.file = o.base + "_server.c";
  inc.tolvar.push_back("server.h");
  return inc;
}

void write_includes(emitter &e, const includes &inc, const options &o) {
  bool wrote = false;
  for (const std::string &h : inc.system) {
    e.line("#include <$h$>", {{"h", h}});
    wrote = true;
  }
  // the header of the whole library has them all; else each is written
  // (NAME.h's once more does no harm and keeps the file's needs plain)
  bool has_all = inc.own_header && whole_library(inc);
  for (const std::string &h : inc.tolvar) {
    if (has_all || (inc.own_header && (h == "xdr.h" || h == "control.h"))) continue;
    e.line("#include <tolvar/$h$>", {{"h", h}});
    wrote = true;
  }
  if (!inc.own_header) return;
  if (wrote) e.blank();
  e.line("#include \"$h$.h\"", {{"h", o.base}});
}

c_naming::c_naming(options o, includes_of what) : options_(std::move(o)), what_(what) {}
c_naming::c_naming(includes fixed) : includes_(std::move(fixed)) {}

std::string c_naming::reserved(const model::generated_name &g) const {
  const std::string &name = g.name;
  bool member = g.member;
  if (among(c_keywords, name)) return "a keyword of C";
  for (const reserved_name &r : header_names) {
    if (name != r.name || (member && !r.macro) || !includes_.brings(r.header)) continue;
    if (r.macro && !g.macro.empty() && g.macro == r.value) return ""; // the same definition again
    return std::string(r.macro ? "a macro" : "a name") + " of <tolvar/" + r.header + ">, which " + includes_.file +
           " includes";
  }
  if (member) return "";
  for (const c_library_header &h : c_library) {
    if (std::find(h.names.begin(), h.names.end(), name) == h.names.end()) continue;
    if (!*h.header) return "a name of the C library every output uses";
    if (std::find(includes_.system.begin(), includes_.system.end(), h.header) != includes_.system.end())
      return std::string("a name of <") + h.header + ">, which " + includes_.file + " includes";
  }
  if (includes_.main && name == "main")
    return std::string("the name of the program's main, which ") + includes_.file + " defines";
  if (prefixed(name)) return "a name kept for the library and the compiler (tolvar_, TOLVAR_, __)";
  return "";
}

std::string c_naming::cost(const model::generated_name &g) const {
  if (g.member || !is_cpp_keyword(g.name)) return "";
  return "a keyword of C++: legal C, but the header will not compile as C++";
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
    if (d->alias->form == shape::fixed_array) return true;
    if (d->alias->form != shape::plain) return false;
    d = d->alias->type.resolved;
  }
  return false;
}

std::string c_value(const ast::value &v) { return v.standard ? v.resolved.text() + " /* " + v.text + " */" : v.text; }

std::string maximum_of(const ast::declaration &d) { return d.has_bound ? c_value(*d.bound) : "UINT32_MAX"; }

std::string declare(const ast::declaration &d, const std::string &name) {
  const std::string &n = name.empty() ? d.name : name;
  bool opaque = d.type.kind == base::opaque;
  switch (d.form) {
  case shape::void_:
    return "";
  case shape::plain:
    return c_type(d.type) + " " + n;
  case shape::optional:
    return c_type(d.type) + " *" + n;
  case shape::fixed_array:
    return (opaque ? std::string("char") : c_type(d.type)) + " " + n + "[" + c_value(*d.bound) + "]";
  case shape::var_array:
    if (d.type.kind == base::string) return "char *" + n;
    return "struct {\n  uint32_t " + d.name + "_len;\n  " + (opaque ? std::string("char") : c_type(d.type)) + " *" +
           d.name + "_val;\n} " + n;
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
  if (what_) includes_ = what_(options_, f);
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
      out.back().macro = c_value(d->constant);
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
        members(*d->discriminant, quoted);
        for (const ast::arm &a : d->arms) members(a.body, quoted);
        if (d->has_default) members(*d->default_arm, quoted);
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
