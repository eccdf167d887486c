// Every C identifier the C back end writes, and the C form of types and
// declarations that all its outputs share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../diagnostics.hpp"
#include "../emitter.hpp"
#include "../model.hpp"

namespace rpcgen::c {

struct options {
  std::string base;            // NAME of NAME.x: the header is NAME.h
  std::string source_name;     // the .x file as given, for the banner
  bool by_value = false;       // -N: several arguments, passed by value
  bool caller_storage = false; // -M: results in the caller's storage, and freeresult
  int inline_units = 5;        // -i: runs of at least this many units take the inline path; 0: never
  bool with_main = true;       // -m leaves main out
  bool local_only = false;     // --local-only: register without the portmapper, print the ports
  std::string transports;      // -s: "udp", "tcp", or empty for both
};

struct output {
  output_text text;
};

// How generated code names its parameters and locals. A .x file may
// declare any name they could have (a type 'result', a constant 'i'), which
// would hide or break them: the files nobody edits take the reserved prefix
// (tolvar_objp), the header's prototypes name no parameter, and the samples,
// which the user edits, keep rpcgen's names unless the file declares one.
class local_names {
public:
  static local_names none() { return local_names(kind::none, {}); }
  static local_names reserved() { return local_names(kind::reserved, {}); }
  static local_names familiar(const model::file &f);

  // The name a local or parameter known as 'name' takes.
  std::string operator()(const std::string &name) const;
  // A parameter: "type name", or the type alone when prototypes name none.
  std::string parameter(const std::string &type, const std::string &name) const;

private:
  enum class kind { none, reserved, familiar };
  local_names(kind k, std::vector<std::string> taken) : kind_(k), taken_(std::move(taken)) {}
  kind kind_;
  std::vector<std::string> taken_; // sorted: what the file declares
};

// The C-specific rules: several arguments need -N.
void check_options(const model::file &f, const options &o, diagnostics &diags);

std::string lower(std::string text);
// uint32_t for unsigned int, the definition's name for the file's types.
std::string c_type(const ast::type_spec &t);
// The filter of a type: xdr_int, xdr_NAME, xdr_wrapstring for a string argument.
std::string filter_of(const ast::type_spec &t);
// A type that is a fixed-size array in C: its filter takes it without '&'.
bool is_array_type(const ast::type_spec &t);
// A value as C writes it: as written, or a standard flavour's number with
// its name beside it ("6 /* RPCSEC_GSS */"), which needs no declaration.
std::string c_value(const ast::value &v);
// The maximum a filter takes for a declaration: its bound or UINT32_MAX.
std::string maximum_of(const ast::declaration &d);
// "int32_t count", "char *name", "struct { ... } items" for a declaration,
// under another name when one is given (a member renamed for C++).
std::string declare(const ast::declaration &d, const std::string &name = "");

std::string version_suffix(const ast::version &v);                                // "_1"
std::string client_stub(const ast::procedure &p, const ast::version &v);          // echo_1
std::string server_procedure(const ast::procedure &p, const ast::version &v);     // echo_1_svc
std::string argument_struct(const ast::procedure &p, const ast::version &v);      // echo_1_argument
std::string dispatch_routine(const ast::definition &prog, const ast::version &v); // prog_1
std::string freeresult(const ast::definition &prog, const ast::version &v);       // prog_1_freeresult
// The file's banner comment.
std::string banner(const options &o);

// What one output includes: the collision rules weigh the file's names
// against these only, and the output writes its #include lines from them.
struct includes {
  std::string file;                // "the header", for messages
  std::vector<std::string> system; // "string.h"
  std::vector<std::string> tolvar; // "client.h", written <tolvar/client.h>
  bool own_header = true;          // includes NAME.h (all but the header itself)
  bool main = false;               // defines main

  // Whether one of Tolvar's headers comes with these, directly or not.
  bool brings(const std::string &header) const;
};

// The includes of each output, under the options. The header includes the
// whole library, <tolvar/rpc.h>, as rpcgen's includes <rpc/rpc.h>, unless a
// name of the file is one of its names: then only the XDR header (the
// stubs' prototypes name their handle types as forward-declared structs),
// and the clash is left to the outputs that need the other headers.
includes header_includes(const options &o, const model::file &f);
includes xdr_includes(const options &o, const model::file &f);
includes client_includes(const options &o, const model::file &f);
includes server_includes(const options &o, const model::file &f); // with main unless -m
includes sample_client_includes(const options &o, const model::file &f);
includes sample_server_includes(const options &o, const model::file &f);
using includes_of = includes (*)(const options &, const model::file &);
// The #include lines of an output.
void write_includes(emitter &e, const includes &inc, const options &o);
// Whether the header includes the whole library.
bool whole_library(const includes &header);

// A keyword of C++ that C allows as a name: a member so named is NAME_ in C++.
bool is_cpp_keyword(std::string_view name);

// The names C output takes, for the checker, weighed against what one
// output includes (the header's by default), which generated() learns
// from the file before reserved() is asked.
class c_naming : public model::naming {
public:
  explicit c_naming(options o = {}, includes_of what = header_includes);
  explicit c_naming(includes fixed);
  void generated(const model::file &f, const std::function<void(const model::generated_name &)> &each) const override;
  std::string describe(const model::generated_name &g) const override;
  std::string reserved(const model::generated_name &g) const override;
  std::string cost(const model::generated_name &g) const override;

private:
  options options_;
  includes_of what_ = nullptr;
  mutable includes includes_;
};

} // namespace rpcgen::c
