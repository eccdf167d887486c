// The C back end: one function per output file, each walking the checked
// model. None of them opens or prints anything.
#pragma once

#include "../diagnostics.hpp"
#include "../model.hpp"
#include "names.hpp"

namespace rpcgen::c {

void header(const model::file &f, const options &o, output &out, diagnostics &diags);
void xdr(const model::file &f, const options &o, output &out, diagnostics &diags);
void client(const model::file &f, const options &o, output &out, diagnostics &diags);
void server(const model::file &f, const options &o, output &out, diagnostics &diags);
void sample_client(const model::file &f, const options &o, output &out, diagnostics &diags);
void sample_server(const model::file &f, const options &o, output &out, diagnostics &diags);
void sample_cmake(const model::file &f, const options &o, output &out, diagnostics &diags);

// The C of a procedure under the options, shared by the stubs, the skeleton
// and the samples.
// "rec *argp" / "rec arg1, int32_t arg2" / "void *argp" / "" (for -N without arguments)
std::string argument_parameters(const ast::procedure &p, const ast::version &v, const options &o);
// The client stub's and the server procedure's full prototypes, without ';'.
std::string client_prototype(const ast::procedure &p, const ast::version &v, const options &o);
std::string server_prototype(const ast::procedure &p, const ast::version &v, const options &o);

} // namespace rpcgen::c
