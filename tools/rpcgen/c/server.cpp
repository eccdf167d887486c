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
  std::string args;
  std::string held = "tolvar_argument." + arg_member(p, v);
  if (!o.by_value) {
    args = p.args.empty() ? "(void *)&tolvar_argument" : "&" + held;
  } else if (p.args.size() == 1) {
    args = held;
  } else {
    for (size_t i = 0; i < p.args.size(); ++i) args += (i ? ", " : "") + held + "." + argument_member(i);
  }
  std::string more = o.caller_storage ? (p.result.kind == base::void_ ? "(void *)&tolvar_result"
                                                                      : "&tolvar_result." + res_member(p, v))
                                      : "";
  std::string all = args;
  if (!more.empty()) all = all.empty() ? more : all + ", " + more;
  all = all.empty() ? "tolvar_rqstp" : all + ", tolvar_rqstp";
  return server_procedure(p, v) + "(" + all + ")";
}

// Reads args[0], so it may be called only for a procedure that has an argument.
std::string argument_type(const ast::procedure &p, const ast::version &v) {
  return p.args.size() > 1 ? argument_struct(p, v) : c_type(p.args[0]);
}

void dispatch(emitter &e, const ast::definition &prog, const ast::version &v, const options &o) {
  e.blank();
  auto b = e.block("void $d$(svc_request *tolvar_rqstp, xprt_handle *tolvar_transp) {", "}",
                   {{"d", dispatch_routine(prog, v)}});
  {
    auto u = e.block("union {", "} tolvar_argument;");
    e.line("char tolvar_none;");
    for (const ast::procedure &p : v.procedures)
      if (!p.args.empty()) e.line("$t$ $m$;", {{"t", argument_type(p, v)}, {"m", arg_member(p, v)}});
  }
  if (o.caller_storage) {
    {
      auto u = e.block("union {", "} tolvar_result;");
      e.line("char tolvar_none;");
      for (const ast::procedure &p : v.procedures)
        if (p.result.kind != base::void_) e.line("$t$ $m$;", {{"t", c_type(p.result)}, {"m", res_member(p, v)}});
    }
    e.line("int32_t tolvar_done = 0;");
  } else {
    e.line("void *tolvar_result = NULL;");
  }
  e.line("xdr_proc tolvar_xdr_argument, tolvar_xdr_result;");
  e.line("memset(&tolvar_argument, 0, sizeof tolvar_argument);");
  if (o.caller_storage) e.line("memset(&tolvar_result, 0, sizeof tolvar_result);");
  {
    auto sw = e.block("switch (tolvar_rqstp->req_procedure) {", "}");
    for (const ast::procedure &p : v.procedures) {
      e.line("case $n$:", {{"n", p.name}});
      emitter::indent c(e, "");
      std::string af = p.args.empty()      ? "xdr_void"
                       : p.args.size() > 1 ? "xdr_" + argument_struct(p, v)
                                           : filter_of(p.args[0]);
      e.line("tolvar_xdr_argument = (xdr_proc)$f$;", {{"f", af}});
      e.line("tolvar_xdr_result = (xdr_proc)$f$;", {{"f", filter_of(p.result)}});
      e.line("if (!tolvar_getargs(tolvar_transp, tolvar_xdr_argument, &tolvar_argument)) return;");
      e.line(o.caller_storage ? "tolvar_done = $c$;" : "tolvar_result = (void *)$c$;",
             {{"c", implementation_call(p, v, o)}});
      e.line("break;");
    }
    e.line("default:");
    e.line("  svcerr_noproc(tolvar_transp);");
    e.line("  return;");
  }
  if (o.caller_storage) {
    e.line("if (tolvar_done > 0 && !svc_sendreply(tolvar_transp, tolvar_xdr_result, (void *)&tolvar_result)) "
           "svcerr_systemerr(tolvar_transp);");
  } else {
    e.line("if (tolvar_result != NULL && !svc_sendreply(tolvar_transp, tolvar_xdr_result, tolvar_result)) "
           "svcerr_systemerr(tolvar_transp);");
  }
  e.line("if (!svc_freeargs(tolvar_transp, tolvar_xdr_argument, &tolvar_argument)) fprintf(stderr, \"%s\\n\", \"unable "
         "to free arguments\");");
  if (o.caller_storage)
    e.line("if (!$f$(tolvar_transp, tolvar_xdr_result, (void *)&tolvar_result)) fprintf(stderr, \"%s\\n\", \"unable to "
           "free results\");",
           {{"f", freeresult(prog, v)}});
}

void main_routine(emitter &e, const model::file &f, const options &o) {
  std::vector<std::pair<std::string, std::string>> transports; // name, protocol number
  if (o.transports.empty() || o.transports == "udp") transports.push_back({"udp", "17"});
  if (o.transports.empty() || o.transports == "tcp") transports.push_back({"tcp", "6"});
  e.blank();
  if (o.local_only) {
    e.line("/* Registered here only, with no portmapper: clients reach the ports it prints");
    e.line(" * with the host form a.b.c.d.port. */");
  }
  auto b = e.block("int main(int tolvar_argc, char **tolvar_argv) {", "}");
  e.line("xprt_handle *tolvar_transp;");
  e.line("(void)tolvar_argc;");
  e.line("(void)tolvar_argv;");
  {
    auto init = e.block("if (!RPCInit(0)) {", "}");
    e.line("fprintf(stderr, \"%s\\n\", \"cannot start the socket service\");");
    e.line("return 1;");
  }
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    if (!o.local_only)
      for (const ast::version &v : it.def->versions)
        e.line("pmap_unset($p$, $v$);", {{"p", it.def->name}, {"v", v.name}});
  }
  for (const auto &[name, protocol] : transports) {
    e.line(name == "udp" ? "tolvar_transp = svcudp_create(INVALID_SOCKET);"
                         : "tolvar_transp = svctcp_create(INVALID_SOCKET, 0, 0);");
    {
      auto fail = e.block("if (tolvar_transp == NULL) {", "}");
      e.line("fprintf(stderr, \"%s\\n\", \"cannot create $t$ service.\");", {{"t", name}});
      e.line("return 1;");
    }
    for (const model::item &it : f.order) {
      if (!it.def || it.def->what != ast::kind::program) continue;
      for (const ast::version &v : it.def->versions) {
        e.line("if (!svc_register(tolvar_transp, $p$, $v$, $d$, $n$)) {", {{"p", it.def->name},
                                                                           {"v", v.name},
                                                                           {"d", dispatch_routine(*it.def, v)},
                                                                           {"n", o.local_only ? "0" : protocol}});
        e.line("  fprintf(stderr, \"%s\\n\", \"unable to register ($p$, $v$, $t$).\");",
               {{"p", it.def->name}, {"v", v.name}, {"t", name}});
        e.line("  return 1;");
        e.line("}");
      }
    }
    if (o.local_only) e.line("printf(\"$t$ port %u\\n\", (unsigned)tolvar_transp->xp_local_port);", {{"t", name}});
  }
  if (o.local_only) e.line("fflush(stdout);");
  e.line("svc_run();");
  e.line("fprintf(stderr, \"%s\\n\", \"svc_run returned\");");
  e.line("return 1;");
}

} // namespace

void server(const model::file &f, const options &o, output &out, diagnostics &) {
  emitter e;
  e.line("$b$", {{"b", banner(o)}});
  write_includes(e, server_includes(o, f), o);
  for (const model::item &it : f.order)
    if (!it.def) e.verbatim(it.passthrough);
  e.blank();
  e.line("/* Decodes a call's arguments; a decode that fails is answered, and what it");
  e.line(" * allocated half-way is released. */");
  {
    auto b = e.block(
        "static int tolvar_getargs(xprt_handle *tolvar_transp, xdr_proc tolvar_filter, void *tolvar_argument) {", "}");
    e.line("if (svc_getargs(tolvar_transp, tolvar_filter, tolvar_argument)) return 1;");
    e.line("svcerr_decode(tolvar_transp);");
    e.line("svc_freeargs(tolvar_transp, tolvar_filter, tolvar_argument);");
    e.line("return 0;");
  }
  for (const model::item &it : f.order) {
    if (!it.def || it.def->what != ast::kind::program) continue;
    for (const ast::version &v : it.def->versions) dispatch(e, *it.def, v, o);
  }
  if (o.with_main) main_routine(e, f, o);
  out.text = e.take();
}

} // namespace rpcgen::c
