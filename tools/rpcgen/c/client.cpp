// NAME_clnt.c: one stub per procedure, over clnt_call.
#include "../emitter.hpp"
#include "generate.hpp"

namespace rpcgen::c {

using ast::base;

namespace {

// What clnt_call gets as the arguments' address, and the lines that set it up.
struct call_arguments {
  std::string filter;
  std::string address;
  std::vector<std::string> setup;
};

// Without -N the stub already holds a pointer and passes it on. With -N a single argument goes by
// its address, except one of a fixed-array type: as a C parameter that is already a pointer to the
// first element, and & would give the address of the pointer.
call_arguments arguments_of(const ast::procedure &p, const ast::version &v, const options &o) {
  if (p.args.empty()) return {"xdr_void", "NULL", {}};
  if (!o.by_value) return {filter_of(p.args[0]), "(void *)tolvar_argp", {}};
  if (p.args.size() == 1)
    return {filter_of(p.args[0]), is_array_type(p.args[0]) ? "(void *)tolvar_arg1" : "(void *)&tolvar_arg1", {}};
  // For ADD of version 1 this declares 'add_1_argument tolvar_arg;' with the filter
  // xdr_add_1_argument; the parameters are then copied in one by one, as in 'tolvar_arg.arg1 =
  // tolvar_arg1;'.
  call_arguments a{"xdr_" + argument_struct(p, v), "(void *)&tolvar_arg", {argument_struct(p, v) + " tolvar_arg;"}};
  for (size_t i = 0; i < p.args.size(); ++i) {
    std::string member = "tolvar_arg." + argument_member(i), n = local_names::reserved()(argument_member(i));
    // an array parameter is a pointer: copy what it points at
    a.setup.push_back(is_array_type(p.args[i]) ? "memcpy(" + member + ", " + n + ", sizeof " + member + ");"
                                               : member + " = " + n + ";");
  }
  return a;
}

} // namespace

void client(const model::file &f, const options &o, output &out, diagnostics &) {
  emitter e;
  e.line("$b$", {{"b", banner(o)}});
  write_includes(e, client_includes(o, f), o);
  // Passthrough lines come out together and first, so that what they declare stands before every
  // stub.
  for (const model::item &it : f.order)
    if (!it.def) e.verbatim(it.passthrough);
  e.blank();
  e.line("/* How long a call waits for its reply; clnt_control(CLNT_SET_TIMEOUT) changes a handle's. */");
  e.line("static struct timeval tolvar_call_timeout = {25, 0};");
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    for (const ast::version &v : it.def->versions)
      for (const ast::procedure &p : v.procedures) {
        bool void_result = p.result.kind == base::void_;
        call_arguments a = arguments_of(p, v, o);
        std::string result_filter = filter_of(p.result);
        e.blank();
        auto b = e.block("$p$ {", "}", {{"p", client_prototype(p, v, o, local_names::reserved())}});
        // Without -N the parameter exists even for a procedure with no arguments; this line keeps
        // C compilers from warning that it is unused.
        if (!o.by_value && p.args.empty()) e.line("(void)tolvar_argp;");
        for (const std::string &s : a.setup) e.line("$s$", {{"s", s}});
        if (o.caller_storage) {
          // For a void result the parameter is a void *, which points at nothing whose size could
          // be taken.
          if (!void_result) e.line("memset(tolvar_clnt_res, 0, sizeof *tolvar_clnt_res);");
          e.line("return clnt_call(tolvar_clnt, $n$, (xdr_proc)$af$, $a$, (xdr_proc)$rf$, (void *)tolvar_clnt_res, "
                 "tolvar_call_timeout);",
                 {{"n", p.name}, {"af", a.filter}, {"a", a.address}, {"rf", result_filter}});
          continue;
        }
        // An object of type void cannot be declared, so a char takes its place: its address is the
        // non-null return that tells success from NULL.
        std::string type = void_result ? "char" : c_type(p.result);
        // The stub returns a pointer to this object, so it must be static; the next call of the
        // same stub overwrites the result.
        e.line("static $t$ tolvar_clnt_res;", {{"t", type}});
        e.line("memset(&tolvar_clnt_res, 0, sizeof tolvar_clnt_res);");
        e.line("if (clnt_call(tolvar_clnt, $n$, (xdr_proc)$af$, $a$, (xdr_proc)$rf$, (void *)&tolvar_clnt_res, "
               "tolvar_call_timeout) !=",
               {{"n", p.name}, {"af", a.filter}, {"a", a.address}, {"rf", result_filter}});
        e.line("    RPC_STAT_SUCCESS)");
        e.line("  return NULL;");
        e.line(void_result ? "return (void *)&tolvar_clnt_res;" : "return &tolvar_clnt_res;");
      }
  }
  out.text = e.take();
}

} // namespace rpcgen::c
