// The checked model of an interface file: the syntax tree with every name
// resolved and every constant folded, the definitions in an order in which
// each comes after what it contains, and inline definitions named and
// listed like the others. Read-only once check() has made it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ast.hpp"
#include "diagnostics.hpp"

namespace rpcgen::model {

struct item {
  const ast::definition *def = nullptr; // null: a passthrough line
  std::string_view passthrough;         // the tree's text of the line
};

// What a name of the file stands for: a definition, or an enumerator,
// version or procedure inside one. The checker's table of names, kept in
// the file for find().
struct symbol {
  enum kind : uint8_t { definition, enumerator, version, procedure } what;
  ast::definition *def = nullptr; // the definition, or the one it is inside
  union {
    ast::enumerator *e; // enumerator
    ast::version *v;    // version
    ast::procedure *p;  // procedure
  };
  std::string_view name() const;
  position at() const;
  // a version's or procedure's number, as written and resolved
  ast::value &number() const;
};

// Symbols hashed and compared by their names, which they point at: the
// table holds no copy of a name, nor a view of it.
struct by_symbol_name {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
  size_t operator()(const symbol &s) const noexcept { return (*this)(s.name()); }
  bool operator()(const symbol &a, const symbol &b) const noexcept { return a.name() == b.name(); }
  bool operator()(std::string_view a, const symbol &b) const noexcept { return a == b.name(); }
  bool operator()(const symbol &a, std::string_view b) const noexcept { return a.name() == b; }
};

// Types the library supplies; a file may use them without defining them.
enum class library_type { none, netobj };

// The file holds views of its tree (names, '%' lines) and pointers into
// it, so that it moves but never copies.
struct file {
  file() = default;
  file(file &&) = default;
  file &operator=(file &&) = default;
  file(const file &) = delete;
  file &operator=(const file &) = delete;

  ast::file tree;
  std::vector<std::shared_ptr<ast::definition>> inline_defs; // named by check
  std::vector<item> order;                                   // definitions after what they hold by value
  // Every name the file defines, found by the name in the tree (which stays
  // put: definitions live in shared objects).
  std::unordered_set<symbol, by_symbol_name, by_symbol_name> names;
  // Fixed-width names the file defines as their own XDR type
  // (typedef hyper int64_t;): nothing is written for these.
  std::vector<const ast::definition *> standard_names;

  // The definition of that name; null for any other name, or for one of
  // the standard names.
  const ast::definition *find(std::string_view name) const {
    auto it = names.find(name);
    return it == names.end() || it->what != symbol::definition ? nullptr : it->def;
  }
  bool is_standard_name(const ast::definition *d) const {
    for (const ast::definition *s : standard_names)
      if (s == d) return true;
    return false;
  }
  // Where a definition stands in order (order.size() for none), from an
  // index made on the first question: back ends ask it for every member.
  size_t position_of(const ast::definition *d) const {
    if (positions_.empty())
      for (size_t i = 0; i < order.size(); ++i)
        if (order[i].def) positions_.emplace(order[i].def, i);
    auto it = positions_.find(d);
    return it == positions_.end() ? order.size() : it->second;
  }

private:
  mutable std::unordered_map<const ast::definition *, size_t> positions_;
};

library_type library_type_of(const std::string &name);

// What a name that a back end writes is to the file; the text of a message
// about it ("the filter of type 'x'") is made from this and the parts below
// only when one is reported.
enum class name_role : uint8_t {
  constant,
  enum_,
  enum_filter,
  enumerator,
  type,
  type_filter,
  member, // only macros and keywords can break a member's name
  program,
  version,
  dispatch_routine,
  freeresult,
  procedure,
  client_stub,
  server_procedure,
  argument_struct,
  argument_filter,
  output_name, // a name the output declares of its own ("codec")
};

// The names a back end writes, so that the checker can find collisions
// between them, with the file's own names and with names that are taken.
struct generated_name {
  std::string_view name; // valid for the call it is given to
  name_role role = name_role::type;
  position at;                               // the definition it is made for
  const ast::definition *def = nullptr;      // what it is made for (null for output_name)
  const ast::version *version = nullptr;     // for the roles of a version
  const ast::procedure *procedure = nullptr; // for the roles of a procedure
  bool member() const { return role == name_role::member; }
};

class naming {
public:
  virtual ~naming() = default;
  // Each name the output writes, in the order of the file's definitions.
  virtual void generated(const file &f, const std::function<void(const generated_name &)> &each) const = 0;
  // What the name is, for a message: "the filter of type 'x'", "constant
  // 'X'". Two names that are the same text under the same description are
  // one definition written twice, not a clash.
  virtual std::string describe(const generated_name &g) const = 0;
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
