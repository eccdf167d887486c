// NAME_svc.c: the dispatch routine of each version, calling the server
// procedures, and a main that serves them over UDP and TCP.
#include "../emitter.hpp"
#include "generate.hpp"

namespace rpcgen::c {

using ast::base;

namespace {

// Member names in the dispatch routine's unions are built from the stub name, as in echo_1_arg and
// echo_1_res, so procedures of one version get separate members.
std::string arg_member(const ast::procedure &p, const ast::version &v) { return client_stub(p, v) + "_arg"; }
std::string res_member(const ast::procedure &p, const ast::version &v) { return client_stub(p, v) + "_res"; }

// The server procedure's call for the decoded arguments in 'argument'.
std::string implementation_call(const ast::procedure &p, const ast::version &v, const options &o) {
  // Builds the argument list from left to right: the call's arguments, then the result's storage
  // under -M, then rqstp. For ECHO in version 1 with two arguments, -N and -M give
  // echo_1_svc(argument.echo_1_arg.arg1, argument.echo_1_arg.arg2, &result.echo_1_res, rqstp).
  std::string args;
  std::string held = "argument." + arg_member(p, v);
  if (!o.by_value) {
    // Without -N the procedure takes one pointer in all cases, so a procedure without arguments
    // still gets the union's address.
    args = p.args.empty() ? "(void *)&argument" : "&" + held;
  } else if (p.args.size() == 1) {
    args = held;
  } else {
    // With no arguments the loop adds nothing and args stays empty; the joins below then leave out
    // the comma. The numbering starts at arg1, as in the record's filter.
    for (size_t i = 0; i < p.args.size(); ++i) args += (i ? ", " : "") + held + ".arg" + std::to_string(i + 1);
  }
  // A void result has no union member, but under -M the parameter stays, so the whole union's
  // address fills its place.
  std::string more =
      o.caller_storage ? (p.result.kind == base::void_ ? "(void *)&result" : "&result." + res_member(p, v)) : "";
  std::string all = args;
  if (!more.empty()) all = all.empty() ? more : all + ", " + more;
  all = all.empty() ? "rqstp" : all + ", rqstp";
  return server_procedure(p, v) + "(" + all + ")";
}

// Reads args[0], so it may be called only for a procedure that has an argument.
std::string argument_type(const ast::procedure &p, const ast::version &v) {
  return p.args.size() > 1 ? argument_struct(p, v) : c_type(p.args[0]);
}

// Writes one version's routine: decode into a union, call the procedure, reply, release. The block
// objects write their closing text when they go out of scope, so the bare braces in this function
// decide where a union or the switch ends in the output.
void dispatch(emitter &e, const ast::definition &prog, const ast::version &v, const options &o) {
  e.blank();
  auto b = e.block("void $d$(svc_request *rqstp, xprt_handle *transp) {", "}", {{"d", dispatch_routine(prog, v)}});
  {
    auto u = e.block("union {", "} argument;");
    // C has no empty union, so this member keeps the type valid when no procedure of the version
    // takes an argument.
    e.line("char tolvar_none;");
    for (const ast::procedure &p : v.procedures)
      if (!p.args.empty()) e.line("$t$ $m$;", {{"t", argument_type(p, v)}, {"m", arg_member(p, v)}});
  }
  if (o.caller_storage) {
    {
      auto u = e.block("union {", "} result;");
      e.line("char tolvar_none;");
      for (const ast::procedure &p : v.procedures)
        if (p.result.kind != base::void_) e.line("$t$ $m$;", {{"t", c_type(p.result)}, {"m", res_member(p, v)}});
    }
    e.line("int32_t done = 0;");
  } else {
    e.line("void *result = NULL;");
  }
  e.line("xdr_proc xdr_argument, xdr_result;");
  // Decoding filters allocate only where they find a null pointer and otherwise write to where the
  // pointer leads. Stack garbage in the union would be taken for storage.
  e.line("memset(&argument, 0, sizeof argument);");
  // The release at the end walks the result even if the procedure filled in little of it, and must
  // find null pointers there.
  if (o.caller_storage) e.line("memset(&result, 0, sizeof result);");
  {
    auto sw = e.block("switch (rqstp->req_procedure) {", "}");
    for (const ast::procedure &p : v.procedures) {
      e.line("case $n$:", {{"n", p.name}});
      emitter::indent c(e, "");
      // Picks the filter that matches the union member chosen by argument_type: none, the
      // record's, or the single argument's own.
      std::string af = p.args.empty()      ? "xdr_void"
                       : p.args.size() > 1 ? "xdr_" + argument_struct(p, v)
                                           : filter_of(p.args[0]);
      e.line("xdr_argument = (xdr_proc)$f$;", {{"f", af}});
      e.line("xdr_result = (xdr_proc)$f$;", {{"f", filter_of(p.result)}});
      // The helper has already answered and released on failure, so the routine leaves at once and
      // frees nothing twice.
      e.line("if (!tolvar_getargs(transp, xdr_argument, &argument)) return;");
      // Procedures return pointers to different types, so the cast brings them into the one void
      // pointer; under -M they return a status instead.
      e.line(o.caller_storage ? "done = $c$;" : "result = (void *)$c$;", {{"c", implementation_call(p, v, o)}});
      e.line("break;");
    }
    // Must return here: xdr_argument is not set on this path, and the release below would call it.
    e.line("default:");
    e.line("  svcerr_noproc(transp);");
    e.line("  return;");
  }
  // A status of zero or less, or a null result, means that no reply goes out from here; the
  // release below still runs.
  if (o.caller_storage) {
    e.line("if (done > 0 && !svc_sendreply(transp, xdr_result, (void *)&result)) svcerr_systemerr(transp);");
  } else {
    e.line("if (result != NULL && !svc_sendreply(transp, xdr_result, result)) svcerr_systemerr(transp);");
  }
  // Comes after the reply because the result may point into the decoded arguments.
  e.line(
      "if (!svc_freeargs(transp, xdr_argument, &argument)) fprintf(stderr, \"%s\\n\", \"unable to free arguments\");");
  // The reply is encoded from the result, so its storage is released last.
  if (o.caller_storage)
    e.line("if (!$f$(transp, xdr_result, (void *)&result)) fprintf(stderr, \"%s\\n\", \"unable to free results\");",
           {{"f", freeresult(prog, v)}});
}

void main_routine(emitter &e, const model::file &f, const options &o) {
  std::vector<std::pair<std::string, std::string>> transports; // name, protocol number
  // An empty choice selects both, UDP first; "tcp" alone leaves a single entry, and the rest of
  // the function just loops over what is here.
  if (o.transports.empty() || o.transports == "udp") transports.push_back({"udp", "17"});
  if (o.transports.empty() || o.transports == "tcp") transports.push_back({"tcp", "6"});
  e.blank();
  if (o.local_only) {
    e.line("/* Registered here only, with no portmapper: clients reach the ports it prints");
    e.line(" * with the host form a.b.c.d.port. */");
  }
  auto b = e.block("int main(int argc, char **argv) {", "}");
  e.line("xprt_handle *transp;");
  e.line("(void)argc;");
  e.line("(void)argv;");
  {
    auto init = e.block("if (!RPCInit(0)) {", "}");
    e.line("fprintf(stderr, \"%s\\n\", \"cannot start the socket service\");");
    e.line("return 1;");
  }
  // Removing a version's mapping drops it for both protocols. This loop therefore runs before any
  // registration; inside the transport loop, the turn for TCP would undo what UDP had registered.
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    if (!o.local_only)
      for (const ast::version &v : it.def->versions)
        e.line("pmap_unset($p$, $v$);", {{"p", it.def->name}, {"v", v.name}});
  }
  for (const auto &[name, protocol] : transports) {
    e.line(name == "udp" ? "transp = svcudp_create(INVALID_SOCKET);" : "transp = svctcp_create(INVALID_SOCKET, 0, 0);");
    {
      auto fail = e.block("if (transp == NULL) {", "}");
      e.line("fprintf(stderr, \"%s\\n\", \"cannot create $t$ service.\");", {{"t", name}});
      e.line("return 1;");
    }
    for (const model::item &it : f.order) {
      if (!it.def || it.def->what != ast::kind::program) continue;
      for (const ast::version &v : it.def->versions) {
        // A protocol of 0 makes svc_register enter the routine in this process only, without a
        // call to the portmapper.
        e.line("if (!svc_register(transp, $p$, $v$, $d$, $n$)) {", {{"p", it.def->name},
                                                                    {"v", v.name},
                                                                    {"d", dispatch_routine(*it.def, v)},
                                                                    {"n", o.local_only ? "0" : protocol}});
        e.line("  fprintf(stderr, \"%s\\n\", \"unable to register ($p$, $v$, $t$).\");",
               {{"p", it.def->name}, {"v", v.name}, {"t", name}});
        e.line("  return 1;");
        e.line("}");
      }
    }
    if (o.local_only) e.line("printf(\"$t$ port %u\\n\", (unsigned)transp->xp_local_port);", {{"t", name}});
  }
  // svc_run is not expected to return, and output to a pipe is buffered. Without the flush, a
  // program waiting to read the ports would not see them.
  if (o.local_only) e.line("fflush(stdout);");
  e.line("svc_run();");
  // Reached only when the service loop has ended, which counts as failure.
  e.line("fprintf(stderr, \"%s\\n\", \"svc_run returned\");");
  e.line("return 1;");
}

} // namespace

// The order of the text matters: passed-through lines come before the code that may use them, and
// the static helper before the dispatch routines that call it.
void server(const model::file &f, const options &o, output &out, diagnostics &) {
  emitter e;
  e.line("$b$", {{"b", banner(o)}});
  e.line("#include <stdio.h>");
  e.line("#include <string.h>");
  e.blank();
  e.line("#include \"$h$.h\"", {{"h", o.base}});
  for (const model::item &it : f.order)
    if (!it.def) e.verbatim(it.passthrough);
  e.blank();
  e.line("/* Decodes a call's arguments; a decode that fails is answered, and what it");
  e.line(" * allocated half-way is released. */");
  {
    auto b = e.block("static int tolvar_getargs(xprt_handle *transp, xdr_proc filter, void *argument) {", "}");
    e.line("if (svc_getargs(transp, filter, argument)) return 1;");
    e.line("svcerr_decode(transp);");
    e.line("svc_freeargs(transp, filter, argument);");
    e.line("return 0;");
  }
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    for (const ast::version &v : it.def->versions) dispatch(e, *it.def, v, o);
  }
  if (o.with_main) main_routine(e, f, o);
  out.text = e.text();
}

} // namespace rpcgen::c
