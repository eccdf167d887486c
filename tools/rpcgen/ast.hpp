// The syntax tree of an interface file, as the parser builds it. The
// checker resolves it in place (the 'resolved' fields) and then hands it on
// read-only inside a model::file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boxed.hpp"
#include "number.hpp"
#include "source.hpp"

namespace rpcgen::ast {

struct definition;

// A constant or a bound: a literal or the name of a constant.
struct value {
  std::string text; // as written: the name, or the literal with its sign
  position at;
  integer resolved; // the literal's value; a name's, after checking
  bool is_name = false;
  bool is_string = false; // a constant's value may be a string literal (text: with its quotes)
  bool known = true;      // false: a name the C of the '%' lines defines, of a value not known here
  bool standard = false;  // a name the language knows without a definition: a flavour (AUTH_SYS)
};

enum class base {
  int_,
  uint,
  hyper,
  uhyper,
  float_,
  double_,
  quadruple,
  bool_,
  char_,
  uchar,
  short_,
  ushort,
  long_,
  ulong, // rpcgen's C-flavoured additions
  string,
  opaque, // only with a declaration's bounds, or as a procedure's argument
  void_,
  named,         // a name: a definition of the file or a type the library supplies
  inline_struct, // struct { ... } written in place
  inline_union,
  inline_enum,
};

struct type_spec {
  base kind = base::void_;
  bool external = false; // a type only the C of the '%' lines declares
  position at;
  std::string name;                    // named
  std::shared_ptr<definition> inline_; // inline_*
  // After checking, a named type is either a definition of the file
  // (resolved) or a type the library supplies (resolved null); names that
  // stand for a built-in type (u_int, int64_t, ...) become that type.
  const definition *resolved = nullptr;
};

enum class shape { plain, fixed_array, var_array, optional, void_ };

struct declaration {
  shape form = shape::plain;
  bool has_bound = false; // var_array: <N> rather than <>; fixed_array: always
  position at;
  type_spec type;
  std::string name;
  boxed<value> bound;
};

struct enumerator {
  std::string name;
  bool has_value = false;
  value number;
  position at;
  int32_t resolved = 0;
};

struct arm {
  std::vector<value> cases;
  declaration body; // shape void_ for void
  position at;
};

struct procedure {
  std::string name;
  type_spec result;
  std::vector<type_spec> args; // empty for void
  // the arguments' names where the file gives them ('Key key'), else
  // empty; one per argument. C ignores them, as rpcgen does.
  std::vector<std::string> arg_names;
  value number;
  position at;
};

struct version {
  std::string name;
  std::vector<procedure> procedures;
  value number;
  position at;
};

enum class kind { constant, typedef_, enum_, struct_, union_, program };

struct definition {
  kind what = kind::constant;
  bool is_inline = false;   // written inside another definition
  bool has_default = false; // union_
  position at;
  std::string name;
  value constant;                       // constant
  boxed<declaration> alias;             // typedef_
  boxed_vector<enumerator> enumerators; // enum_
  boxed_vector<declaration> members;    // struct_
  boxed<declaration> discriminant;      // union_
  boxed_vector<arm> arms;               // union_
  boxed<declaration> default_arm;       // union_
  boxed_vector<version> versions;       // program
  boxed<value> number;                  // program
  // struct_ that is a list: the structs its nodes are, this one first, each
  // leading to the next by its last member and the last back to this one
  // ('entry *next': itself alone); empty for any other struct
  boxed_vector<const definition *> list_cycle;
};

// A top-level item: a definition, or a passthrough line ('%').
struct item {
  std::shared_ptr<definition> def; // null for a passthrough line
  boxed<std::string> passthrough;
  position at;
};

struct file {
  std::vector<item> items;
};

} // namespace rpcgen::ast
