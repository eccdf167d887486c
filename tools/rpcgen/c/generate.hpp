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
// "rec *argp" / "rec arg1, int32_t arg2" / "void *argp" / "" (for -N
// without arguments), the names as 'names' gives them.
std::string argument_parameters(const ast::procedure &p, const ast::version &v, const options &o,
                                const local_names &names);
// The client stub's and the server procedure's full prototypes, without ';'.
std::string client_prototype(const ast::procedure &p, const ast::version &v, const options &o,
                             const local_names &names);
std::string server_prototype(const ast::procedure &p, const ast::version &v, const options &o,
                             const local_names &names);
// The member of a procedure's argument record for argument i (from 0):
// arg1, arg2, ...; its parameter with -N is named the same.
std::string argument_member(size_t i);

} // namespace rpcgen::c
