// The classes of NAME.hpp, per program version: a client with a method per
// procedure answering a result<R>, an asynchronous client with a callback
// and a future form of each, and a server base class with one virtual
// function per procedure, registered with one call.
#include "types.hpp"

namespace rpcgen::cpp {

using ast::base;

namespace {

// The text goes in as a value and not as the template, because generated code is put together here
// by concatenation and has no placeholders of its own.
void raw(emitter &e, const std::string &text) { e.line("$l$", {{"l", text}}); }

// Procedures of different versions may share a name, so the version goes in front: procedure GET
// of version V2 gives "V2_GET", the stem of its argument record and codecs.
std::string prefix(const ast::version &v, const ast::procedure &p) { return v.name + "_" + p.name; }

// The definition whose own codec can serve the type, or null. Null covers built-in types, named
// types that resolve to nothing, and standard names, for which types() writes no codec; view_of()
// and procedure_codecs() then use a function made for the procedure.
const ast::definition *coded_definition(const model::file &f, const ast::type_spec &t) {
  const ast::definition *d = t.inline_ ? t.inline_.get() : t.kind == base::named ? t.resolved : nullptr;
  return d && !f.is_standard_name(d) ? d : nullptr;
}

// What a procedure's argument and result are called in C++, and the
// functions that code them.
struct procedure_view {
  std::string args_type, result_type;
  std::string put_args, get_args, put_result, get_result;
  std::string parameters; // "const T &arg1, const U &arg2", or ""
  std::string values;     // "T arg1, U arg2": a server procedure's, which it may keep
  std::string pack;       // the expression of the argument value
  std::string args_filter() const {
    return "tolvar::cxx::filter<" + args_type + ", &" + put_args + ", &" + get_args + ">()";
  }
  std::string result_filter() const {
    return "tolvar::cxx::filter<" + result_type + ", &" + put_result + ", &" + get_result + ">()";
  }
};

// Every string the client, the server and procedure_codecs() need for one procedure is made here,
// so that the three agree on names. It writes nothing; the codec names it returns must be either
// those of types() or those procedure_codecs() defines.
procedure_view view_of(const model::file &f, const ast::version &v, const ast::procedure &p) {
  procedure_view w;
  const std::string name = prefix(v, p);
  // No argument and a lone void mean the same: nothing is passed. parameters and values stay
  // empty, which client_of() and server_of() test for, while pack still gives the call a value to
  // encode.
  if (p.args.empty() || (p.args.size() == 1 && p.args[0].kind == base::void_)) {
    w.args_type = "tolvar::cxx::none";
    w.put_args = "tolvar::cxx::put_none";
    w.get_args = "tolvar::cxx::get_none";
    w.pack = "tolvar::cxx::none{}";
  } else if (p.args.size() == 1) {
    w.args_type = type_of(f, p.args[0]);
    const ast::definition *d = coded_definition(f, p.args[0]);
    // A type of the file brings its own codec; any other, such as a plain int, gets a function
    // named after the procedure. procedure_codecs() has to use the same condition, or the name
    // would have no definition.
    w.put_args = d ? "codec::" + codec_name(*d, true) : "codec::put_" + name + "_args";
    w.get_args = d ? "codec::" + codec_name(*d, false) : "codec::get_" + name + "_args";
    w.parameters = "const " + w.args_type + " &arg";
    w.values = w.args_type + " arg";
    w.pack = "arg";
  } else {
    // Several arguments travel as one record. For V2_GET taking an int and a hyper, parameters is
    // "const int32_t &arg1, const int64_t &arg2" and pack is "V2_GET_args{arg1, arg2}", which
    // relies on the record's members being in argument order.
    w.args_type = name + "_args";
    w.put_args = "codec::put_" + name + "_args";
    w.get_args = "codec::get_" + name + "_args";
    w.pack = w.args_type + "{";
    for (size_t i = 0; i < p.args.size(); ++i) {
      const std::string n = "arg" + std::to_string(i + 1);
      w.parameters += (i ? ", const " : "const ") + type_of(f, p.args[i]) + " &" + n;
      w.values += (i ? ", " : "") + type_of(f, p.args[i]) + " " + n;
      w.pack += (i ? ", " : "") + n;
    }
    w.pack += "}";
  }
  if (p.result.kind == base::void_) {
    w.result_type = "tolvar::cxx::none";
    w.put_result = "tolvar::cxx::put_none";
    w.get_result = "tolvar::cxx::get_none";
  } else {
    w.result_type = type_of(f, p.result);
    const ast::definition *d = coded_definition(f, p.result);
    w.put_result = d ? "codec::" + codec_name(*d, true) : "codec::put_" + name + "_result";
    w.get_result = d ? "codec::" + codec_name(*d, false) : "codec::get_" + name + "_result";
  }
  return w;
}

ast::declaration plain_of(const ast::type_spec &t) {
  ast::declaration d;
  d.type = t;
  return d;
}

// The argument records of procedures with several arguments, and the codecs
// of arguments and results that are no type of the file.
void procedure_codecs(emitter &e, const model::file &f, const ast::version &v, const ast::procedure &p) {
  const procedure_view w = view_of(f, v, p);
  const std::string name = prefix(v, p);
  auto coder = [&](const std::string &fn, const std::string &type, const ast::type_spec &t, bool put) {
    // The names in the view are qualified for their callers; substr(7) drops the seven characters
    // of "codec::", as the function is being defined inside that namespace.
    raw(e, "inline bool " + fn.substr(7) + "(xdr_stream *x, " + (put ? "const " : "") + type + " &v) { return " +
               codec_call(f, plain_of(t), nullptr, put, "v") + "; }");
  };
  if (p.args.size() > 1) {
    // The caller has namespace codec open, but the record belongs beside the file's types, where
    // view_of() names it without a qualifier. So the namespace is closed here and opened again
    // after the struct, which leaves the caller's closing brace matched.
    e.line("} // namespace codec");
    {
      auto s = e.block("struct $n$ {", "};", {{"n", w.args_type}});
      for (size_t i = 0; i < p.args.size(); ++i) raw(e, type_of(f, p.args[i]) + " arg" + std::to_string(i + 1) + "{};");
    }
    e.line("namespace codec {");
    for (bool put : {true, false}) {
      std::string all;
      // The calls are joined by &&, so coding goes in argument order and stops at the first
      // failure: "codec(arg1) && codec(arg2)" in outline.
      for (size_t i = 0; i < p.args.size(); ++i)
        all += (i ? " && " : "") + codec_call(f, plain_of(p.args[i]), nullptr, put, "v.arg" + std::to_string(i + 1));
      raw(e, "inline bool " + std::string(put ? "put_" : "get_") + name + "_args(xdr_stream *x, " +
                 (put ? "const " : "") + w.args_type + " &v) { return " + all + "; }");
    }
  } else if (p.args.size() == 1 && p.args[0].kind != base::void_ && !coded_definition(f, p.args[0])) {
    coder(w.put_args, w.args_type, p.args[0], true);
    coder(w.get_args, w.args_type, p.args[0], false);
  }
  if (p.result.kind != base::void_ && !coded_definition(f, p.result)) {
    coder(w.put_result, w.result_type, p.result, true);
    coder(w.get_result, w.result_type, p.result, false);
  }
}

void client_of(emitter &e, const model::file &f, const ast::definition &prog, const ast::version &v) {
  // The two leading numbers of a constructor call, as literals: program 300000 and version 2 give
  // "300000u, 2u".
  const std::string numbers = prog.number->resolved.text() + "u, " + v.number.resolved.text() + "u";
  {
    raw(e, "// Calls version " + v.number.resolved.text() + " of program " + prog.name + ", one call at a time.");
    auto c = e.block("class $n$_client : public tolvar::cxx::client_base {", "};", {{"n", v.name}});
    e.line("public:");
    raw(e, "explicit " + v.name + "_client(const char *host, const char *protocol = \"udp\")");
    raw(e, "    : client_base(host, " + numbers + ", protocol) {}");
    // The base class's other constructors are inherited as well; those take whatever numbers the
    // caller passes, not the ones fixed above.
    raw(e, "using client_base::client_base;");
    for (const ast::procedure &p : v.procedures) {
      const procedure_view w = view_of(f, v, p);
      raw(e, "tolvar::cxx::result<" + w.result_type + "> " + p.name + "(" + w.parameters + ") const {");
      raw(e, "  return call<" + w.result_type + ">(" + p.number.resolved.text() + "u, " + w.args_filter() + ", " +
                 w.pack + ", " + w.result_filter() + ");");
      raw(e, "}");
    }
  }
  e.blank();
  {
    raw(e, "// Calls version " + v.number.resolved.text() + " of program " + prog.name +
               " with many calls in flight; wait() completes them.");
    auto c = e.block("class $n$_async_client : public tolvar::cxx::async_client_base {", "};", {{"n", v.name}});
    e.line("public:");
    raw(e, "explicit " + v.name +
               "_async_client(const char *host, const char *protocol = \"tcp\", uint32_t in_flight = 64)");
    raw(e, "    : async_client_base(host, " + numbers + ", protocol, in_flight) {}");
    raw(e, "using async_client_base::async_client_base;");
    for (const ast::procedure &p : v.procedures) {
      const procedure_view w = view_of(f, v, p);
      // Without parameters the comma has to go too, or the signature would read "(, F &&done)".
      const std::string sep = w.parameters.empty() ? "" : ", ";
      raw(e, "// done(tolvar::cxx::result<" + w.result_type + "> &&) runs from wait()");
      raw(e, "template <typename F> rpc_status " + p.name + "(" + w.parameters + sep + "F &&done) {");
      raw(e, "  return call<" + w.result_type + ">(" + p.number.resolved.text() + "u, " + w.args_filter() + ", " +
                 w.pack + ", " + w.result_filter() + ", std::forward<F>(done));");
      raw(e, "}");
      // The future form shares its name with the callback form above; the missing done argument is
      // what tells the two overloads apart.
      raw(e, "std::future<tolvar::cxx::result<" + w.result_type + ">> " + p.name + "(" + w.parameters + ") {");
      raw(e, "  return call_future<" + w.result_type + ">(" + p.number.resolved.text() + "u, " + w.args_filter() +
                 ", " + w.pack + ", " + w.result_filter() + ");");
      raw(e, "}");
    }
  }
}

void server_of(emitter &e, const model::file &f, const ast::definition &prog, const ast::version &v) {
  const std::string numbers = prog.number->resolved.text() + "u, " + v.number.resolved.text() + "u";
  raw(e, "// Serves version " + v.number.resolved.text() + " of program " + prog.name +
             ": a procedure answers its result, or tolvar::cxx::reply<R>::refuse(...).");
  auto c = e.block("class $n$_server {", "};", {{"n", v.name}});
  e.line("public:");
  raw(e, "virtual ~" + v.name + "_server() = default;");
  bool has_null = false;
  for (const ast::procedure &p : v.procedures) {
    const procedure_view w = view_of(f, v, p);
    // Compares the number and not the name: whichever procedure is numbered 0 takes the place of
    // the built-in answer below.
    has_null = has_null || p.number.resolved.magnitude == 0;
    raw(e, "virtual tolvar::cxx::reply<" + w.result_type + "> " + p.name + "(" + w.values + ") = 0;");
  }
  raw(e, "// Registers this object for the version on a transport (protocol 17 or 6 also maps");
  raw(e, "// it with the portmapper, 0 does not); one object per version in a process.");
  raw(e, "bool serve_on(xprt_handle *xprt, int32_t protocol = 0) {");
  // The object is stored before the registration, because dispatch is a plain static function that
  // receives no object and finds it through current().
  raw(e, "  current() = this;");
  raw(e, "  return svc_register(xprt, " + numbers + ", &dispatch, protocol) != 0;");
  raw(e, "}");
  e.blank();
  e.line("private:");
  // A function-local static inside a class body needs no definition in a source file, and every
  // source file that includes the header shares the one pointer.
  raw(e, "static " + v.name + "_server *&current() {");
  raw(e, "  static " + v.name + "_server *object = nullptr;");
  raw(e, "  return object;");
  raw(e, "}");
  // The blocks close in reverse order of construction, so the switch ends before the function and
  // the function before the class; d and s must stay in this order.
  auto d = e.block("static void dispatch(svc_request *request, xprt_handle *xprt) {", "}");
  auto s = e.block("switch (request->req_procedure) {", "}");
  // A version that declares no procedure 0 still answers it, with an empty reply. When the file
  // declares one, this must be left out, or the switch would have two labels for 0.
  if (!has_null) {
    raw(e, "case 0:");
    raw(e, "  svc_sendreply(xprt, reinterpret_cast<xdr_proc>(xdr_void), nullptr);");
    raw(e, "  return;");
  }
  for (const ast::procedure &p : v.procedures) {
    const procedure_view w = view_of(f, v, p);
    raw(e, "case " + p.number.resolved.text() + "u: {");
    // A record is handed over member by member, "std::move(args.arg1), std::move(args.arg2)", a
    // single argument whole, and no argument leaves the text empty. The moves spare a copy, as
    // args is not used after the call.
    std::string call_args;
    if (p.args.size() > 1)
      for (size_t i = 0; i < p.args.size(); ++i)
        call_args += (i ? ", std::move(args.arg" : "std::move(args.arg") + std::to_string(i + 1) + ")";
    else if (!w.parameters.empty())
      call_args = "std::move(args)";
    // args is a local C++ value that starts out value-initialized and releases what was decoded
    // into it when the case is left, also after a failed decode.
    raw(e, "  " + w.args_type + " args{};");
    raw(e, "  if (!svc_getargs(xprt, " + w.args_filter() + ", &args)) {");
    raw(e, "    svcerr_decode(xprt);");
    raw(e, "    return;");
    raw(e, "  }");
    if (call_args.empty()) raw(e, "  (void)args;");
    raw(e, "  tolvar::cxx::reply<" + w.result_type + "> r = current()->" + p.name + "(" + call_args + ");");
    raw(e, "  tolvar::cxx::answer(xprt, r, " + w.result_filter() + ");");
    raw(e, "  return;");
    raw(e, "}");
  }
  raw(e, "default:");
  raw(e, "  svcerr_noproc(xprt);");
}

} // namespace

// Without a program in the file nothing is written, not even an empty namespace. types() and
// codecs() must have run before on the same thread: type_of() qualifies names with the namespace
// they stored.
void stubs(emitter &e, const model::file &f, const header_options &) {
  bool any = false;
  for (const model::item &it : f.order) any = any || (it.def && it.def->what == ast::kind::program);
  if (!any) return;
  e.blank();
  {
    // All procedure codecs and argument records come before the first class, since the member
    // functions name them as template arguments and parameter types.
    auto c = e.block("namespace codec {", "} // namespace codec");
    for (const model::item &it : f.order)
      if (it.def && it.def->what == ast::kind::program)
        for (const ast::version &v : it.def->versions)
          for (const ast::procedure &p : v.procedures) procedure_codecs(e, f, v, p);
  }
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    for (const ast::version &v : it.def->versions) {
      e.blank();
      client_of(e, f, *it.def, v);
      e.blank();
      server_of(e, f, *it.def, v);
    }
  }
}

} // namespace rpcgen::cpp
