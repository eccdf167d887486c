// The checked model of an interface file: the syntax tree with every name
// resolved and every constant folded, the definitions in an order in which
// each comes after what it contains, and inline definitions named and
// listed like the others. Read-only once check() has made it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ast.hpp"
#include "diagnostics.hpp"

namespace rpcgen::model {

struct item {
  const ast::definition *def = nullptr; // null: a passthrough line
  std::string passthrough;
  position at;
};

// Types the library supplies; a file may use them without defining them.
enum class library_type { none, netobj };

struct file {
  ast::file tree;
  std::vector<std::shared_ptr<ast::definition>> inline_defs;  // named by check
  std::vector<item> order;                                    // definitions after what they hold by value
  std::map<std::string, const ast::definition *> definitions; // every named definition
  // Fixed-width names the file defines as their own XDR type
  // (typedef hyper int64_t;): nothing is written for these.
  std::vector<const ast::definition *> standard_names;

  const ast::definition *find(const std::string &name) const {
    auto it = definitions.find(name);
    return it == definitions.end() ? nullptr : it->second;
  }
  bool is_standard_name(const ast::definition *d) const {
    for (const ast::definition *s : standard_names)
      if (s == d) return true;
    return false;
  }
};

library_type library_type_of(const std::string &name);

// The names a back end writes, so that the checker can find collisions
// between them, with the file's own names and with names that are taken.
struct generated_name {
  std::string name;
  position at;         // the definition it is made for
  std::string what;    // "the filter of type 'x'"
  bool member = false; // a member's name: only macros and keywords can break it
  std::string macro;   // for a constant: the value it is #defined to
};

class naming {
public:
  virtual ~naming() = default;
  virtual std::vector<generated_name> generated(const file &f) const = 0;
  // What owns a name that the file must not take (empty when it is free):
  // "a name of <tolvar/pmap.h>, which the server includes", "a keyword of
  // C", ... For a member's name only what could change its meaning
  // (keywords, macros) counts. A constant that repeats a macro of the
  // headers with the same value is no collision: C allows the same
  // definition twice.
  virtual std::string reserved(const generated_name &g) const = 0;
  // What a free name costs, for a warning ("a keyword of C++: the header
  // will not compile as C++"), or empty.
  virtual std::string cost(const generated_name &) const { return ""; }
};

// Resolves and checks the tree; nothing when there were errors. names may
// be null (no output is planned: the front end alone).
// included: the '%' lines of what every output includes (the header's),
// which may define names this pass of the file does not see.
std::optional<file> check(ast::file tree, const naming *names, diagnostics &diags,
                          const std::vector<std::string> &included = {});

// Follows typedefs without bounds from a type to what it names at last
// (a definition other than such a typedef, or null for the built-in types).
const ast::definition *underlying(const ast::type_spec &t);

} // namespace rpcgen::model
