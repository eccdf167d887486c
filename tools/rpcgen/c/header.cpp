// NAME.h: constants, types in dependency order, program numbers, the
// prototypes of stubs, server procedures and filters.
#include <algorithm>
#include <sstream>

#include "../emitter.hpp"
#include "generate.hpp"

namespace rpcgen::c {

using ast::base;
using ast::shape;

namespace {

// Characters other than letters and digits become '_', since a macro's name cannot hold them: base
// 'my-app' gives TOLVAR_RPCGEN_MY_APP_H.
std::string guard_of(const options &o) {
  std::string g = "TOLVAR_RPCGEN_";
  for (char c : o.base) g += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return g + "_H";
}

// A declaration that may span lines (a variable-length array's record).
void declaration_lines(emitter &e, const std::string &text, const char *end) {
  // The end is appended before the split, so a ';' lands on the last line.
  std::istringstream in(text + end);
  std::string l;
  while (std::getline(in, l)) e.line("$l$", {{"l", l}});
}

// A member; one named by a keyword of C++ only is NAME_ there, so that the
// header serves C++ too (the layout is the same).
void member_lines(emitter &e, const ast::declaration &m) {
  // In a variable-length array the _len and _val fields keep the unrenamed prefix in both
  // branches, as declare() builds them from the member's own name.
  if (!is_cpp_keyword(m.name)) return declaration_lines(e, declare(m), ";");
  e.verbatim("#ifdef __cplusplus");
  declaration_lines(e, declare(m, m.name + "_"), ";");
  e.verbatim("#else");
  declaration_lines(e, declare(m), ";");
  e.verbatim("#endif");
}

// The alias carries the new type's name as its declared name, so 'typedef opaque key[8]' comes out
// as 'typedef char key[8];'.
void typedef_of(emitter &e, const ast::definition &d) { declaration_lines(e, "typedef " + declare(*d.alias), ";"); }

void struct_of(emitter &e, const ast::definition &d) {
  auto b = e.block("struct $n$ {", "};", {{"n", d.name}});
  for (const ast::declaration &m : d.members) member_lines(e, m);
}

// A union becomes a struct: the discriminant first, then a C union member NAME_u with a field for
// each arm that is not void. This is why header() declares unions with 'typedef struct'.
void union_of(emitter &e, const ast::definition &d) {
  auto b = e.block("struct $n$ {", "};", {{"n", d.name}});
  member_lines(e, *d.discriminant);
  std::vector<const ast::declaration *> bodies;
  for (const ast::arm &a : d.arms)
    if (a.body.form != shape::void_) bodies.push_back(&a.body);
  if (d.has_default && d.default_arm->form != shape::void_) bodies.push_back(&*d.default_arm);
  // C has no empty union: a union whose arms are all void is its discriminant
  if (bodies.empty()) return;
  // u is made after b and so destroyed before it, which closes the inner union ahead of the
  // struct.
  auto u = e.block("union {", "} $n$_u;", {{"n", d.name}});
  for (const ast::declaration *m : bodies) member_lines(e, *m);
}

void enum_of(emitter &e, const ast::definition &d) {
  {
    // The inner braces end b, and with it the enum's body, before the typedef line is written.
    auto b = e.block("enum $n$ TOLVAR_ENUM_BASE {", "};", {{"n", d.name}});
    for (size_t i = 0; i < d.enumerators.size(); ++i) {
      const ast::enumerator &en = d.enumerators[i];
      // A value the file gives is kept as written, so a constant's name stays a name; one left out
      // is written as its resolved number.
      std::string v = en.has_value ? c_value(en.number) : std::to_string(en.resolved);
      e.line("$n$ = $v$$c$", {{"n", en.name}, {"v", v}, {"c", i + 1 < d.enumerators.size() ? "," : ""}});
    }
  }
  e.line("typedef enum $n$ $n$;", {{"n", d.name}});
}

void program_of(emitter &e, const ast::definition &d, const options &o) {
  e.line("#define $n$ $v$", {{"n", d.name}, {"v", c_value(*d.number)}});
  for (const ast::version &v : d.versions) {
    e.blank();
    e.line("#define $n$ $v$", {{"n", v.name}, {"v", c_value(v.number)}});
    for (const ast::procedure &p : v.procedures) {
      if (p.args.size() > 1) {
        std::string s = argument_struct(p, v);
        auto b = e.block("typedef struct $s$ {", "} $s$;", {{"s", s}});
        // c_type gives a fixed-array typedef by its name, so such a member is a real array, not a
        // pointer: hence the memcpy in the stubs.
        for (size_t i = 0; i < p.args.size(); ++i)
          e.line("$t$ $m$;", {{"t", c_type(p.args[i])}, {"m", argument_member(i)}});
      }
    }
    for (const ast::procedure &p : v.procedures) {
      e.line("#define $n$ $v$", {{"n", p.name}, {"v", c_value(p.number)}});
      // The parameters stay unnamed here (local_names::none), so the prototypes add no names that
      // a macro could replace.
      e.line("$p$;", {{"p", client_prototype(p, v, o, local_names::none())}});
      e.line("$p$;", {{"p", server_prototype(p, v, o, local_names::none())}});
    }
    e.line("void $d$(struct svc_request *, struct xprt_handle *);", {{"d", dispatch_routine(d, v)}});
    if (o.caller_storage) e.line("int32_t $f$(struct xprt_handle *, xdr_proc, void *);", {{"f", freeresult(d, v)}});
  }
}

} // namespace

void header(const model::file &f, const options &o, output &out, diagnostics &) {
  emitter e;
  e.line("$b$", {{"b", banner(o)}});
  std::string g = guard_of(o);
  e.line("#ifndef $g$", {{"g", g}});
  e.line("#define $g$", {{"g", g}});
  e.blank();
  includes inc = header_includes(o, f);
  write_includes(e, inc, o);
  e.blank();
  e.line("#ifdef __cplusplus");
  e.line("extern \"C\" {");
  e.line("#endif");

  bool has_program = std::any_of(f.order.begin(), f.order.end(),
                                 [](const model::item &it) { return it.def && it.def->what == ast::kind::program; });
  // Without rpc.h these structs must be declared at file scope ahead of the prototypes: in C a
  // struct first named inside a parameter list is local to that prototype and would not match the
  // later type.
  if (has_program && !whole_library(inc)) {
    e.blank();
    e.line("/* named by the prototypes of the stubs; <tolvar/client.h> and <tolvar/server.h> define them */");
    e.line("struct rpc_client;");
    e.line("struct svc_request;");
    e.line("struct xprt_handle;");
  }

  // Every struct and union is declared first, so that pointers and
  // variable-length arrays may name one in any order.
  bool any = false;
  for (const model::item &it : f.order)
    if (it.def && (it.def->what == ast::kind::struct_ || it.def->what == ast::kind::union_)) {
      if (!any) e.blank();
      any = true;
      // Enums are absent here: standard C has no forward declaration of an enum, so an enum's
      // typedef follows its body in enum_of.
      e.line("typedef struct $n$ $n$;", {{"n", it.def->name}});
    }

  for (const model::item &it : f.order) {
    if (!it.def) {
      e.verbatim(it.passthrough);
      continue;
    }
    const ast::definition &d = *it.def;
    e.blank();
    switch (d.what) {
    case ast::kind::constant:
      e.line("#define $n$ $v$", {{"n", d.name}, {"v", c_value(d.constant)}});
      break;
    case ast::kind::enum_:
      enum_of(e, d);
      break;
    case ast::kind::typedef_:
      typedef_of(e, d);
      break;
    case ast::kind::struct_:
      struct_of(e, d);
      break;
    case ast::kind::union_:
      union_of(e, d);
      break;
    case ast::kind::program:
      program_of(e, d, o);
      break;
    }
  }

  e.blank();
  e.line("/* the filters */");
  for (const model::item &it : f.order) {
    if (!it.def) continue;
    const ast::definition &d = *it.def;
    if (d.what == ast::kind::program) {
      for (const ast::version &v : d.versions)
        for (const ast::procedure &p : v.procedures)
          if (p.args.size() > 1) e.line("int32_t xdr_$s$(xdr_stream *, $s$ *);", {{"s", argument_struct(p, v)}});
      continue;
    }
    if (d.what == ast::kind::constant) continue;
    // A parameter of array type is already a pointer in C, so a fixed-array typedef goes without
    // the ' *': 'xdr_key(xdr_stream *, key)' against 'xdr_rec(xdr_stream *, rec *)'.
    bool array = d.what == ast::kind::typedef_ && d.alias->form == shape::fixed_array;
    e.line("int32_t xdr_$n$(xdr_stream *, $n$$p$);", {{"n", d.name}, {"p", array ? "" : " *"}});
  }
  e.blank();
  e.line("#ifdef __cplusplus");
  e.line("}");
  e.line("#endif");
  e.blank();
  e.line("#endif");
  out.text = e.take();
}

// ---- prototypes shared with the stubs and the skeleton ----

std::string argument_member(size_t i) { return "arg" + std::to_string(i + 1); }

// Without -N only args[0] is read; check_options reports the procedures that have more. With -N
// and no arguments the result is empty, and with() then leaves out the comma.
std::string argument_parameters(const ast::procedure &p, const ast::version &, const options &o,
                                const local_names &names) {
  if (!o.by_value) {
    if (p.args.empty()) return names.parameter("void *", "argp");
    return names.parameter(c_type(p.args[0]) + " *", "argp");
  }
  std::string s;
  for (size_t i = 0; i < p.args.size(); ++i) {
    if (i) s += ", ";
    s += names.parameter(c_type(p.args[i]), argument_member(i));
  }
  return s;
}

namespace {

std::string with(std::string params, const std::string &more) { return params.empty() ? more : params + ", " + more; }

// A string's C type already ends in '*': 'char *' gives 'char **', while 'rec' gives 'rec *'.
std::string pointer_to(const ast::type_spec &t) {
  std::string c = c_type(t);
  return c.back() == '*' ? c + "*" : c + " *";
}

} // namespace

// The order is arguments, result storage (-M only), client handle. With reserved names, ADD of
// version 1 taking a rec and returning an int gives 'int32_t *add_1(rec *tolvar_argp, struct
// rpc_client *tolvar_clnt)', and with -M 'rpc_status add_1(rec *tolvar_argp, int32_t
// *tolvar_clnt_res, struct rpc_client *tolvar_clnt)'. The stubs' bodies in client.cpp spell these
// parameter names out, so both must change together.
std::string client_prototype(const ast::procedure &p, const ast::version &v, const options &o,
                             const local_names &names) {
  std::string params = argument_parameters(p, v, o, names);
  std::string name = client_stub(p, v);
  std::string client = names.parameter("struct rpc_client *", "clnt");
  bool void_result = p.result.kind == base::void_;
  if (o.caller_storage)
    return "rpc_status " + name + "(" +
           with(with(params, names.parameter(void_result ? "void *" : pointer_to(p.result), "clnt_res")), client) + ")";
  return (void_result ? std::string("void *") : pointer_to(p.result)) + name + "(" + with(params, client) + ")";
}

// Built like client_prototype, but under the _svc name and with the request last; with -M the
// procedure returns an int32_t and gets a pointer to the result's storage.
std::string server_prototype(const ast::procedure &p, const ast::version &v, const options &o,
                             const local_names &names) {
  std::string params = argument_parameters(p, v, o, names);
  std::string name = server_procedure(p, v);
  std::string request = names.parameter("struct svc_request *", "rqstp");
  bool void_result = p.result.kind == base::void_;
  if (o.caller_storage)
    return "int32_t " + name + "(" +
           with(with(params, names.parameter(void_result ? "void *" : pointer_to(p.result), "result")), request) + ")";
  return (void_result ? std::string("void *") : pointer_to(p.result)) + name + "(" + with(params, request) + ")";
}

} // namespace rpcgen::c
