// Every C identifier the C back end writes, and the C form of types and
// declarations that all its outputs share.
#pragma once

#include <string>
#include <vector>

#include "../diagnostics.hpp"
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
  std::string text;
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
// The maximum a filter takes for a declaration: its bound or UINT32_MAX.
std::string maximum_of(const ast::declaration &d);
// "int32_t count", "char *name", "struct { ... } items" for a declaration.
std::string declare(const ast::declaration &d);

std::string version_suffix(const ast::version &v);                                // "_1"
std::string client_stub(const ast::procedure &p, const ast::version &v);          // echo_1
std::string server_procedure(const ast::procedure &p, const ast::version &v);     // echo_1_svc
std::string argument_struct(const ast::procedure &p, const ast::version &v);      // echo_1_argument
std::string dispatch_routine(const ast::definition &prog, const ast::version &v); // prog_1
std::string freeresult(const ast::definition &prog, const ast::version &v);       // prog_1_freeresult
// The file's banner comment.
std::string banner(const options &o);

// The names C output takes, for the checker.
class c_naming : public model::naming {
public:
  std::vector<model::generated_name> generated(const model::file &f) const override;
  const char *reserved(const model::generated_name &g) const override;
};

} // namespace rpcgen::c
