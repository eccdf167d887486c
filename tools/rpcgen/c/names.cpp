/*
 * Works out which C names the generated files contain, what each output includes, and whether the
 * two clash. c_naming::generated walks the checked model and reports names through a callback,
 * after setting the includes that reserved() judges them by; a naming made from options therefore
 * needs generated() before reserved(). The header's includes are themselves found this way, by a
 * trial with the whole library, and the other outputs build on them. The rest turns types, values,
 * declarations and procedures into C text, shared by the checks and the writers so that both see
 * the same names.
 */
#include "names.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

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
  // Names stand between blanks, at both ends as well: brings() searches with the blanks included,
  // so that a name cannot match inside a longer one.
  const char *brings;
};
constexpr header_closure header_closures[] = {
#include "header_includes.inc"
};

template <typename T, size_t N> bool among(const T (&list)[N], std::string_view name) {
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

// Whether any of the lists above (or main) has the name: most names are in
// none, and are then free unless prefixed, without a search of each list.
bool listed(std::string_view name) {
  // Built on the first call and kept; the views point at text that lives as long as the program.
  // The C++ keywords are left out because they do not forbid a name: cost() deals with them.
  static const std::unordered_set<std::string_view> all = [] {
    std::unordered_set<std::string_view> names{"main"};
    for (std::string_view n : c_keywords) names.insert(n);
    for (const reserved_name &r : header_names) names.insert(r.name);
    for (const c_library_header &h : c_library) names.insert(h.names.begin(), h.names.end());
    return names;
  }();
  return all.count(name) != 0;
}

bool prefixed(std::string_view name) {
  return name.rfind("tolvar_", 0) == 0 || name.rfind("TOLVAR_", 0) == 0 || name.rfind("__", 0) == 0;
}

} // namespace

bool is_cpp_keyword(std::string_view name) { return among(cpp_keywords, name); }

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
  // A trial: suppose the header takes the whole library, and see whether a name of the file meets
  // one that is reserved then. If so, the header falls back to xdr.h, with control.h added for -M.
  includes whole{o.base + ".h", {}, {"rpc.h"}, false};
  // The naming must be made from fixed includes. Made from the options and this function, its
  // generated() would call header_includes again without end.
  c_naming judge(whole);
  bool clash = false;
  judge.generated(f, [&](const model::generated_name &g) { clash = clash || !judge.reserved(g).empty(); });
  if (!clash) return whole;
  includes inc{o.base + ".h", {}, {"xdr.h"}, false};
  if (o.caller_storage) inc.tolvar.push_back("control.h"); // rpc_status
  return inc;
}
// The first entry decides: header_includes puts rpc.h or xdr.h there, and the functions below
// append theirs behind it. The list must not be empty.
bool whole_library(const includes &header) { return header.tolvar.front() == "rpc.h"; }
includes xdr_includes(const options &o, const model::file &f) {
  // The header's own list stays in tolvar even where write_includes does not print it: its names
  // reach this file through NAME.h and must still be judged.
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
  // This reserves the name main for the output; with -m it is not set.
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
    // For the stubs, {rpc.h, client.h} prints nothing here, as NAME.h brings the whole library.
    // With {xdr.h, client.h}, xdr.h is skipped because NAME.h has it, and client.h is written. The
    // header itself has own_header false and skips nothing.
    if (has_all || (inc.own_header && (h == "xdr.h" || h == "control.h"))) continue;
    e.line("#include <tolvar/$h$>", {{"h", h}});
    wrote = true;
  }
  if (!inc.own_header) return;
  if (wrote) e.blank();
  e.line("#include \"$h$.h\"", {{"h", o.base}});
}

// The includes are not known yet: they depend on the model, so generated() fills them in by
// calling what_.
c_naming::c_naming(options o, includes_of what) : options_(std::move(o)), what_(what) {}
c_naming::c_naming(includes fixed) : includes_(std::move(fixed)) {}

// Returns why this output cannot use the name, or an empty text when it can. The first test that
// applies gives the reason.
std::string c_naming::reserved(const model::generated_name &g) const {
  std::string_view name = g.name;
  bool member = g.member();
  const char *kept = "a name kept for the library and the compiler (tolvar_, TOLVAR_, __)";
  if (!listed(name)) return !member && prefixed(name) ? kept : "";
  if (among(c_keywords, name)) return "a keyword of C";
  for (const reserved_name &r : header_names) {
    // In C, members have a name space of their own, so a declared name does them no harm; a macro
    // does, as it replaces the name wherever it stands. Names from headers that do not reach this
    // output are passed over.
    if (name != r.name || (member && !r.macro) || !includes_.brings(r.header)) continue;
    // C allows a macro to be defined again with the same replacement. The comparison is of text:
    // against a macro whose value is 8, a constant written 8 is free and one written 0x8 is
    // reported.
    if (r.macro && g.role == model::name_role::constant && c_value(g.def->constant) == r.value)
      return ""; // the same definition again
    return std::string(r.macro ? "a macro" : "a name") + " of <tolvar/" + r.header + ">, which " + includes_.file +
           " includes";
  }
  if (member) return "";
  for (const c_library_header &h : c_library) {
    if (std::find(h.names.begin(), h.names.end(), name) == h.names.end()) continue;
    // The group with an empty header applies to every output, the others only where their header
    // is in system: 'exit' is reported here for the sample client, which includes stdlib.h, but
    // not for the stubs.
    if (!*h.header) return "a name of the C library every output uses";
    if (std::find(includes_.system.begin(), includes_.system.end(), h.header) != includes_.system.end())
      return std::string("a name of <") + h.header + ">, which " + includes_.file + " includes";
  }
  if (includes_.main && name == "main")
    return std::string("the name of the program's main, which ") + includes_.file + " defines";
  // Reached by listed names whose header does not come with this output: the prefix still keeps
  // them from the file.
  if (prefixed(name)) return kept;
  return "";
}

// A cost, not a refusal: the name works in C. Members are exempt because member_lines in
// header.cpp renames them under C++.
std::string c_naming::cost(const model::generated_name &g) const {
  if (g.member() || !is_cpp_keyword(g.name)) return "";
  return "a keyword of C++: legal C, but the header will not compile as C++";
}

local_names local_names::familiar(const model::file &f) {
  std::vector<std::string> taken;
  c_naming().generated(f, [&](const model::generated_name &g) {
    // The name is copied: generated() builds some names in a buffer it reuses, so a view would go
    // stale after the callback.
    if (!g.member()) taken.emplace_back(g.name);
  });
  // operator() looks names up with binary_search, which needs them sorted.
  std::sort(taken.begin(), taken.end());
  return local_names(kind::familiar, std::move(taken));
}

// With the familiar kind 'argp' stays 'argp' unless the file makes that name itself, and then
// becomes 'tolvar_argp'; the other kinds add the prefix without looking. reserved() keeps the
// prefix from the file's own names, which is why it can be used here.
std::string local_names::operator()(const std::string &name) const {
  bool familiar = kind_ == kind::familiar && !std::binary_search(taken_.begin(), taken_.end(), name);
  return familiar ? name : "tolvar_" + name;
}

// No second blank goes in after a '*': 'void *' and argp give 'void *tolvar_argp', 'int32_t' and
// arg1 give 'int32_t tolvar_arg1'. The type must not be empty, as its last character is read.
std::string local_names::parameter(const std::string &type, const std::string &name) const {
  if (kind_ == kind::none) return type.back() == ' ' ? type.substr(0, type.size() - 1) : type;
  return type + (type.back() == '*' || type.back() == ' ' ? "" : " ") + (*this)(name);
}

std::string lower(std::string text) {
  // tolower needs the value of an unsigned char; a negative char would be undefined behaviour.
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// int, long and bool all become 32 bits wide, whatever the target's own long is. declare() handles
// opaque itself and does not ask here.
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
    // A filter handed to clnt_call gets a stream and an object, with no place for a maximum
    // length; hence the wrapper and not xdr_string.
    return "xdr_wrapstring";
  case base::void_:
    return "xdr_void";
  default:
    return "xdr_" + t.name;
  }
}

// Follows typedefs to their end: with 'typedef opaque key[8]' and 'typedef key key2', key2 is
// plain and leads to key, whose form is fixed_array, so the answer is true. A type without a
// definition in the file gives false. The count ends a chain that loops back on itself.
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

// Leaves the ';' to the caller and gives an empty text for void. A name passed in replaces the
// declared one, except in the _len and _val fields.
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
    // A string needs no length field, as a zero byte ends it; 'opaque data<>' becomes 'struct {
    // uint32_t data_len; char *data_val; } data', spread over four lines.
    if (d.type.kind == base::string) return "char *" + n;
    return "struct {\n  uint32_t " + d.name + "_len;\n  " + (opaque ? std::string("char") : c_type(d.type)) + " *" +
           d.name + "_val;\n} " + n;
  }
  return "";
}

std::string version_suffix(const ast::version &v) {
  std::string suffix = "_";
  // Taken from the resolved number, not the text: a version numbered 0x2, or by a constant equal
  // to 2, gives '_2'.
  return suffix += std::to_string(v.number.resolved.magnitude);
}
// The base of the other procedure names: ADD of version 1 gives add_1, add_1_svc and
// add_1_argument. Lowering the case can make two names equal, as with Add and ADD; generated()
// reports both, so that the clash can be found.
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
  // With -N any number of arguments is allowed. Without it argument_parameters would use the first
  // and drop the rest.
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

void c_naming::generated(const model::file &f, const std::function<void(const model::generated_name &)> &each) const {
  // Must come first: callbacks may call reserved(), which reads includes_. A naming made from
  // fixed includes has no what_ and keeps its own.
  if (what_) includes_ = what_(options_, f);
  using model::name_role;
  // The next made name overwrites this buffer, so the name that each() receives is good for the
  // length of that call alone.
  std::string made; // a name made from the file's names
  auto add = [&](std::string_view name, name_role role, position at, const ast::definition *d,
                 const ast::version *v = nullptr, const ast::procedure *p = nullptr) {
    each({name, role, at, d, v, p});
  };
  auto filter = [&](const ast::definition *d, name_role role) {
    made = "xdr_";
    made += d->name;
    add(made, role, d->at, d);
  };
  auto members = [&](const ast::declaration &m, const ast::definition *d) {
    if (m.form != shape::void_) add(m.name, name_role::member, m.at, d);
  };
  for (const model::item &it : f.order) {
    const ast::definition *d = it.def;
    if (!d) continue;
    switch (d->what) {
    case ast::kind::constant:
      add(d->name, name_role::constant, d->at, d);
      break;
    case ast::kind::enum_:
      add(d->name, name_role::enum_, d->at, d);
      filter(d, name_role::enum_filter);
      for (const ast::enumerator &e : d->enumerators) add(e.name, name_role::enumerator, e.at, d);
      break;
    case ast::kind::typedef_:
    case ast::kind::struct_:
    case ast::kind::union_:
      add(d->name, name_role::type, d->at, d);
      filter(d, name_role::type_filter);
      // Empty for a typedef or a union, so one loop can serve all three kinds.
      for (const ast::declaration &m : d->members) members(m, d);
      if (d->what == ast::kind::union_) {
        members(*d->discriminant, d);
        for (const ast::arm &a : d->arms) members(a.body, d);
        if (d->has_default) members(*d->default_arm, d);
      }
      break;
    case ast::kind::program:
      add(d->name, name_role::program, d->at, d);
      for (const ast::version &v : d->versions) {
        add(v.name, name_role::version, v.at, d, &v);
        add(made = dispatch_routine(*d, v), name_role::dispatch_routine, v.at, d, &v);
        // Reported with or without -M, although the header declares the routine only with it.
        add(made = freeresult(*d, v), name_role::freeresult, v.at, d, &v);
        for (const ast::procedure &p : v.procedures) {
          add(p.name, name_role::procedure, p.at, d, &v, &p);
          add(made = client_stub(p, v), name_role::client_stub, p.at, d, &v, &p);
          add(made = server_procedure(p, v), name_role::server_procedure, p.at, d, &v, &p);
          if (p.args.size() > 1) {
            add(made = argument_struct(p, v), name_role::argument_struct, p.at, d, &v, &p);
            add(made = "xdr_" + argument_struct(p, v), name_role::argument_filter, p.at, d, &v, &p);
          }
        }
      }
      break;
    }
  }
}

std::string c_naming::describe(const model::generated_name &g) const {
  using model::name_role;
  // what each role is called, by role, and whose name follows
  enum class of { definition, itself, version, procedure };
  struct text {
    const char *what;
    of whose;
  };
  // Indexed by name_role, so the rows must keep that enum's order. The assertion below checks
  // their number, not their order.
  static constexpr text texts[] = {
      {"constant ", of::definition},
      {"enum ", of::definition},
      {"the filter of enum ", of::definition},
      {"enumerator ", of::itself},
      {"type ", of::definition},
      {"the filter of type ", of::definition},
      {"member ", of::itself},
      {"program ", of::definition},
      {"version ", of::version},
      {"the dispatch routine of version ", of::version},
      {"the result release routine of version ", of::version},
      {"procedure ", of::procedure},
      {"the client stub of procedure ", of::procedure},
      {"the server procedure of procedure ", of::procedure},
      {"the argument record of procedure ", of::procedure},
      {"the argument filter of procedure ", of::procedure},
  };
  static_assert(std::size(texts) == static_cast<size_t>(name_role::output_name));
  // output_name has no row in the table and must leave before the lookup.
  if (g.role == name_role::output_name) return "a name of the output";
  const text &t = texts[static_cast<size_t>(g.role)];
  // A made name is described by what it comes from: for add_1 the text is "the client stub of
  // procedure 'ADD'", a name that the .x file really contains.
  std::string_view name = t.whose == of::definition  ? std::string_view(g.def->name)
                          : t.whose == of::version   ? std::string_view(g.version->name)
                          : t.whose == of::procedure ? std::string_view(g.procedure->name)
                                                     : g.name;
  std::string out = t.what;
  ((out += "'") += name) += "'";
  // a member says whose it is; a version and a procedure, their number
  if (g.role == name_role::member) out += " of '" + g.def->name + "'";
  if (g.role == name_role::version) out += " (" + g.version->number.text + ")";
  if (g.role == name_role::procedure) out += " (" + g.procedure->number.text + ")";
  return out;
}

} // namespace rpcgen::c
