// The checker: hoists and names inline definitions, resolves names and
// constants, checks every rule the parser cannot, orders the definitions
// and, when told how output is named, looks for collisions.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "model.hpp"

namespace rpcgen::model {

namespace {

using ast::base;
using ast::shape;

// Names that stand for a built-in type without being defined: classic
// typedef names and the fixed-width names of C.
struct alias_name {
  const char *name;
  base kind;
};
constexpr alias_name builtin_aliases[] = {
    {"u_int", base::uint},     {"u_long", base::ulong},   {"u_short", base::ushort}, {"u_char", base::uchar},
    {"int32_t", base::int_},   {"uint32_t", base::uint},  {"int64_t", base::hyper},  {"uint64_t", base::uhyper},
    {"bool_t", base::bool_},   {"rpcprog_t", base::uint}, {"rpcvers_t", base::uint}, {"rpcproc_t", base::uint},
    {"rpcprot_t", base::uint}, {"rpcport_t", base::uint},
};
// Of these, the ones a file may define itself, as the matching XDR type.
constexpr alias_name standard_names[] = {
    {"int32_t", base::int_}, {"uint32_t", base::uint}, {"int64_t", base::hyper}, {"uint64_t", base::uhyper}};

std::optional<base> alias_of(const std::string &name) {
  for (const alias_name &a : builtin_aliases)
    if (name == a.name) return a.kind;
  return std::nullopt;
}

const char *kind_name(ast::kind k) {
  switch (k) {
  case ast::kind::constant:
    return "constant";
  case ast::kind::typedef_:
    return "typedef";
  case ast::kind::enum_:
    return "enum";
  case ast::kind::struct_:
    return "struct";
  case ast::kind::union_:
    return "union";
  case ast::kind::program:
    return "program";
  }
  return "definition";
}

symbol definition_symbol(ast::definition *d) { return {symbol::definition, d, {nullptr}}; }
symbol enumerator_symbol(ast::definition *d, ast::enumerator *e) { return {symbol::enumerator, d, {e}}; }
symbol version_symbol(ast::definition *d, ast::version *v) {
  symbol s{symbol::version, d, {nullptr}};
  s.v = v;
  return s;
}
symbol procedure_symbol(ast::definition *d, ast::procedure *p) {
  symbol s{symbol::procedure, d, {nullptr}};
  s.p = p;
  return s;
}

// Text that stays where it is put, for names kept to the end of a pass:
// in blocks that never move, without an allocation a name.
class text_store {
public:
  std::string_view keep(std::string_view text) {
    if (blocks_.empty() || left_ < text.size()) {
      size_t size = std::max(text.size(), block_size);
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    if (!text.empty()) std::memcpy(next_, text.data(), text.size());
    std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
  }

private:
  static constexpr size_t block_size = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char *next_ = nullptr;
  size_t left_ = 0;
};

// Generated names told apart by their text alone.
struct by_name {
  using is_transparent = void;
  size_t operator()(const generated_name &g) const { return std::hash<std::string_view>()(g.name); }
  bool operator()(const generated_name &a, const generated_name &b) const { return a.name == b.name; }
};

// The authentication flavours every peer knows (RFC 5531 and its registry),
// which files use as case values without defining them.
std::optional<uint32_t> standard_flavor(const std::string &name) {
  static const std::pair<const char *, uint32_t> flavors[] = {
      {"AUTH_NONE", 0}, {"AUTH_SYS", 1},   {"AUTH_UNIX", 1}, {"AUTH_SHORT", 2}, {"AUTH_DH", 3}, {"AUTH_DES", 3},
      {"AUTH_KERB", 4}, {"AUTH_KERB4", 4}, {"AUTH_RSA", 5},  {"RPCSEC_GSS", 6}, {"AUTH_TLS", 7}};
  for (const auto &[n, number] : flavors)
    if (name == n) return number;
  return std::nullopt;
}

class checker {
public:
  checker(ast::file tree, const naming *names, diagnostics &diags, const std::vector<std::string> &included)
      : names_(names), diags_(diags), included_(included) {
    f_.tree = std::move(tree);
  }

  std::optional<file> run() {
    scan_passthrough();
    hoist();
    list_states();
    declare();
    for (ast::definition *d : all_) resolve(*d);
    if (diags_.had_errors()) return std::nullopt;
    for (ast::definition *d : all_)
      if (d->what == ast::kind::struct_) d->list_cycle = list_cycle_of(*d);
    order();
    if (diags_.had_errors()) return std::nullopt;
    if (names_) collisions();
    if (diags_.had_errors()) return std::nullopt;
    return std::move(f_);
  }

private:
  // ---- what the C of the '%' lines brings ----

  // Names a '%#define' line gives, with their value when it is a plain
  // number. A file with '%' lines may also use types and constants that
  // only the C those lines rely on declares, as rpcgen lets it.
  void scan_passthrough() {
    for (const std::string &line : included_) scan_define(line);
    for (const ast::item &it : f_.tree.items)
      if (!it.def) scan_define(*it.passthrough);
  }

  void scan_define(const std::string &line) {
    passthrough_ = true;
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] != '#') return;
    p = line.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos) return;
    if (line.compare(p, 6, "define") != 0) return;
    p = line.find_first_not_of(" \t", p + 6);
    size_t e = p;
    while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_')) ++e;
    if (p == std::string::npos || e == p || (e < line.size() && line[e] == '(')) return;
    std::string rest = line.substr(e);
    size_t b = rest.find_first_not_of(" \t"), z = rest.find_last_not_of(" \t");
    rest = b == std::string::npos ? "" : rest.substr(b, z - b + 1);
    passthrough_macros_[line.substr(p, e - p)] = parse_unsigned(rest);
  }

  // ---- inline definitions get names of their own ----

  void hoist() {
    for (ast::item &it : f_.tree.items) {
      if (!it.def) continue;
      ast::definition &d = *it.def;
      // typedef struct x x; says what C says anyway: nothing to write
      if (d.what == ast::kind::typedef_ && d.alias->form == shape::plain && d.alias->type.kind == base::named &&
          d.alias->type.name == d.name) {
        it.def = nullptr;
        it.passthrough = {};
        it.at.file = -2;
        continue;
      }
      // typedef struct { ... } name; is the struct 'name' itself
      if (d.what == ast::kind::typedef_ && d.alias->form == shape::plain && d.alias->type.inline_) {
        std::shared_ptr<ast::definition> inner = d.alias->type.inline_;
        inner->name = d.name;
        inner->at = d.at;
        inner->is_inline = false;
        it.def = inner;
      }
      all_.push_back(it.def.get());
      hoist_within(*it.def);
    }
  }

  void hoist_within(ast::definition &d) {
    auto each = [&](ast::declaration &decl) {
      if (!decl.type.inline_) return;
      std::shared_ptr<ast::definition> inner = decl.type.inline_;
      inner->name = d.name + "_" + decl.name;
      f_.inline_defs.push_back(inner);
      all_.push_back(inner.get());
      decl.type.kind = base::named;
      decl.type.name = inner->name;
      hoist_within(*inner);
    };
    for (ast::declaration &m : d.members) each(m);
    if (d.what == ast::kind::typedef_) each(*d.alias);
    if (d.what == ast::kind::union_) {
      each(*d.discriminant);
      for (ast::arm &a : d.arms) each(a.body);
      if (d.has_default) each(*d.default_arm);
    }
  }

  // ---- what is known of each definition ----

  enum class flag : uint8_t {
    busy = 1,           // its constants are being resolved: meeting it again is a cycle
    done = 2,           // its constants are resolved, ...
    ok = 4,             // ... without an error
    placed = 8,         // in the order
    reported_cycle = 16 // that it contains itself is reported
  };
  struct state {
    const ast::definition *def;
    uint8_t flags;
  };

  // One state a definition, by its address: listed once every definition
  // is known (inline ones too), and found by a binary search.
  void list_states() {
    states_.reserve(all_.size());
    for (const ast::definition *d : all_) states_.push_back({d, 0});
    std::sort(states_.begin(), states_.end(),
              [](const state &a, const state &b) { return std::less<>()(a.def, b.def); });
  }

  uint8_t &flags(const ast::definition &d) {
    auto it = std::lower_bound(states_.begin(), states_.end(), &d,
                               [](const state &s, const ast::definition *p) { return std::less<>()(s.def, p); });
    return it->flags;
  }
  static constexpr uint8_t bit(flag f) { return static_cast<uint8_t>(f); }
  bool has(const ast::definition &d, flag f) { return (flags(d) & bit(f)) != 0; }
  // sets f; false when it was set already
  bool set(const ast::definition &d, flag f) {
    uint8_t &state = flags(d);
    if (state & bit(f)) return false;
    state |= bit(f);
    return true;
  }

  // ---- names ----

  void define(std::string_view name, symbol s) {
    auto [it, fresh] = f_.names.emplace(name, s);
    if (fresh) return;
    const symbol &old = it->second;
    // the same procedure or version number under the same name in two
    // versions or programs is one definition written twice
    if ((old.what == symbol::procedure || old.what == symbol::version) && old.what == s.what &&
        old.number().text == s.number().text)
      return;
    diags_.error(s.at(), "'" + std::string(name) + "' is already defined");
    diags_.note(old.at(), "'" + std::string(name) + "' was defined here");
  }

  void declare() {
    f_.names.reserve(all_.size());
    for (ast::definition *d : all_) {
      if (d->what == ast::kind::typedef_ && standard(*d)) continue;
      if (library_type_of(d->name) != library_type::none) {
        diags_.error(d->at, "'" + d->name + "' is a type of Tolvar's headers; give yours another name");
        continue;
      }
      if (alias_of(d->name)) {
        diags_.error(d->at, "'" + d->name + "' stands for a built-in type and cannot be defined");
        continue;
      }
      define(d->name, definition_symbol(d));
      for (ast::enumerator &e : d->enumerators) define(e.name, enumerator_symbol(d, &e));
      for (ast::version &v : d->versions) {
        define(v.name, version_symbol(d, &v));
        for (ast::procedure &p : v.procedures) define(p.name, procedure_symbol(d, &p));
      }
    }
  }

  // typedef hyper int64_t; and the like: accepted, and nothing is written
  // for them. Any other definition of these names is refused.
  bool standard(ast::definition &d) {
    for (const alias_name &s : standard_names) {
      if (d.name != s.name) continue;
      if (d.alias->form == shape::plain && d.alias->type.kind == s.kind) {
        standard_.emplace(d.name, &d);
        f_.standard_names.push_back(&d);
        return true;
      }
      return false; // declare() then refuses it as a built-in name
    }
    return false;
  }

  // ---- constants ----

  bool resolve_value(ast::value &v, const char *what) {
    if (!v.is_name) return true;
    if (v.text == "TRUE" || v.text == "FALSE") {
      v.resolved = integer::of(v.text == "TRUE");
      return true;
    }
    auto it = f_.names.find(v.text);
    if (it == f_.names.end()) {
      if (std::optional<uint32_t> flavor = standard_flavor(v.text)) {
        // the output need not include what declares the name, nor the name
        // be declared at all: back ends write the number
        v.resolved = integer::of(*flavor);
        v.standard = true;
        return true;
      }
      if (auto m = passthrough_macros_.find(v.text); m != passthrough_macros_.end()) {
        v.known = m->second.has_value();
        if (v.known) v.resolved = integer{false, *m->second};
        return true;
      }
      if (passthrough_) {
        if (warned_.insert(v.text).second)
          diags_.warning(v.at, "'" + v.text +
                                   "' is not defined here; taken as a constant of the C that the "
                                   "'%' lines rely on");
        v.known = false;
        return true;
      }
      diags_.error(v.at, std::string("unknown constant '") + v.text + "' as " + what);
      return false;
    }
    const symbol &s = it->second;
    if (s.what == symbol::enumerator) {
      if (!resolve_enum(*s.def)) return false;
      v.resolved = integer::of(s.e->resolved);
      return true;
    }
    if (s.what == symbol::definition && s.def->what == ast::kind::constant) {
      if (!resolve_constant(*s.def)) return false;
      if (s.def->constant.is_string) {
        diags_.error(v.at, "'" + v.text + "' is a string constant, not a number, as " + what);
        return false;
      }
      v.resolved = s.def->constant.resolved;
      v.known = s.def->constant.known;
      return true;
    }
    // a version's or procedure's name is a number in C too
    if ((s.what == symbol::version || s.what == symbol::procedure) && !s.number().is_name) {
      v.resolved = s.number().resolved;
      return true;
    }
    diags_.error(v.at, "'" + v.text + "' is " + describe(s) + ", not a constant, as " + what);
    return false;
  }

  std::string describe(const symbol &s) {
    switch (s.what) {
    case symbol::definition:
      return std::string(s.def->what == ast::kind::typedef_ || s.def->what == ast::kind::enum_ ? "a " : "a ") +
             kind_name(s.def->what);
    case symbol::version:
      return "a version";
    case symbol::procedure:
      return "a procedure";
    case symbol::enumerator:
      return "an enumerator";
    }
    return "a name";
  }

  bool resolve_constant(ast::definition &d) {
    if (has(d, flag::done)) return has(d, flag::ok);
    if (!set(d, flag::busy)) {
      diags_.error(d.at, "constant '" + d.name + "' is defined by itself");
      return false;
    }
    bool resolved = d.constant.is_string || resolve_value(d.constant, "a constant's value");
    return finish(d, resolved);
  }

  // A definition's constants are resolved, well or not.
  bool finish(const ast::definition &d, bool resolved) {
    uint8_t &state = flags(d);
    state = static_cast<uint8_t>((state & ~bit(flag::busy)) | bit(flag::done) | (resolved ? bit(flag::ok) : 0));
    return resolved;
  }

  bool resolve_enum(ast::definition &d) {
    if (has(d, flag::done)) return has(d, flag::ok);
    if (!set(d, flag::busy)) {
      diags_.error(d.at, "the values of enum '" + d.name + "' depend on themselves");
      return false;
    }
    bool ok = true;
    int64_t next = 0;
    std::map<int64_t, const ast::enumerator *> seen;
    for (ast::enumerator &e : d.enumerators) {
      if (e.has_value) {
        if (!resolve_value(e.number, "an enumerator's value")) {
          ok = false;
          continue;
        }
        if (!e.number.known) {
          next = INT64_MAX; // what follows must say its own value
          e.resolved = 0;
          continue;
        }
        if (!e.number.resolved.fits_int32()) {
          diags_.error(e.number.at, "enumerator '" + e.name + "' is " + e.number.resolved.text() +
                                        ", outside the 32-bit signed range of an enum");
          ok = false;
          continue;
        }
        next = static_cast<int32_t>(e.number.resolved.bits());
      } else if (next == INT64_MAX) {
        diags_.error(e.at, "enumerator '" + e.name + "' needs a value: the one before it is not known here");
        ok = false;
        continue;
      } else if (next > INT32_MAX) {
        diags_.error(e.at, "enumerator '" + e.name + "' would be 2147483648, outside the 32-bit signed range");
        ok = false;
        continue;
      }
      e.resolved = static_cast<int32_t>(next);
      ++next;
    }
    return finish(d, ok);
  }

  // ---- types and declarations ----

  bool resolve_type(ast::type_spec &t, bool as_argument) {
    switch (t.kind) {
    case base::quadruple:
      diags_.error(t.at, "'quadruple' (128-bit floating point) is not supported: C has no portable type for it");
      return false;
    case base::named:
      break;
    case base::string:
    case base::opaque:
      return as_argument || true;
    default:
      return true;
    }
    if (auto std_it = standard_.find(t.name); std_it != standard_.end()) {
      t.kind = std_it->second->alias->type.kind;
      return true;
    }
    if (std::optional<base> b = alias_of(t.name)) {
      t.kind = *b;
      return true;
    }
    if (library_type_of(t.name) != library_type::none) return true;
    auto it = f_.names.find(t.name);
    if (it == f_.names.end()) {
      if (passthrough_) {
        if (warned_.insert(t.name).second)
          diags_.warning(t.at, "type '" + t.name +
                                   "' is not defined here; taken as a type of the C that the '%' "
                                   "lines rely on, with its filter xdr_" +
                                   t.name);
        t.external = true;
        return true;
      }
      diags_.error(t.at, "unknown type '" + t.name + "'");
      return false;
    }
    const symbol &s = it->second;
    if (s.what != symbol::definition || s.def->what == ast::kind::constant || s.def->what == ast::kind::program) {
      diags_.error(t.at, "'" + t.name + "' is " + describe(s) + ", not a type");
      return false;
    }
    t.resolved = s.def;
    return true;
  }

  bool resolve_bound(ast::declaration &decl) {
    if (!decl.has_bound) return true;
    if (!resolve_value(*decl.bound, decl.form == shape::fixed_array ? "an array's size" : "a bound")) return false;
    if (!decl.bound->known) return true;
    const integer &n = decl.bound->resolved;
    if (!n.fits_uint32()) {
      diags_.error(decl.bound->at, "the bound of '" + decl.name + "' is " + n.text() + "; it must be 0 to 4294967295");
      return false;
    }
    if (decl.form == shape::fixed_array && n.magnitude == 0) {
      diags_.error(decl.bound->at, "'" + decl.name + "' is a fixed-size array without elements");
      return false;
    }
    return true;
  }

  void resolve_declaration(ast::declaration &decl, const char *context) {
    // A void arm of a union has no type or name to check. Structs never get here with one, because
    // resolve_struct() reports it first.
    if (decl.form == shape::void_) return;
    if (!resolve_type(decl.type, false)) return;
    resolve_bound(decl);
    // Catches void as the type of something that does have a name. It runs after resolve_type(),
    // which may have changed the kind.
    if (decl.type.kind == base::void_)
      diags_.error(decl.at, std::string("'") + decl.name + "' cannot be void in a " + context);
  }

  void resolve(ast::definition &d) {
    switch (d.what) {
    case ast::kind::constant:
      resolve_constant(d);
      return;
    case ast::kind::enum_:
      resolve_enum(d);
      return;
    case ast::kind::typedef_:
      if (f_.is_standard_name(&d)) return;
      resolve_declaration(*d.alias, "typedef");
      return;
    case ast::kind::struct_:
      resolve_struct(d);
      return;
    case ast::kind::union_:
      resolve_union(d);
      return;
    case ast::kind::program:
      resolve_program(d);
      return;
    }
  }

  // Reports a repeated name at its later place, with a note at the first. Void declarations are
  // left out, so a union can have several void arms.
  void unique_members(const std::vector<ast::declaration *> &decls, const ast::definition &d) {
    std::map<std::string, const ast::declaration *> seen;
    for (const ast::declaration *m : decls) {
      if (m->form == shape::void_) continue;
      auto [it, fresh] = seen.emplace(m->name, m);
      if (!fresh) {
        diags_.error(m->at, "'" + m->name + "' is declared twice in " + kind_name(d.what) + " '" + d.name + "'");
        diags_.note(it->second->at, "'" + m->name + "' was declared here");
      }
    }
  }

  void resolve_struct(ast::definition &d) {
    std::vector<ast::declaration *> decls;
    for (ast::declaration &m : d.members) {
      if (m.form == shape::void_) {
        diags_.error(m.at, "a member of struct '" + d.name + "' cannot be void");
        continue;
      }
      resolve_declaration(m, "struct");
      decls.push_back(&m);
    }
    unique_members(decls, d);
  }

  // Where a struct's last member leads when it is a link: an optional
  // member ('entry *next', 'entry_t *next' through plain typedefs) or a
  // typedef of such a pointer ('exports ex_next' with 'typedef struct
  // exportnode *exports;'). Known only once every typedef is resolved.
  static const ast::definition *link_target(const ast::definition &d) {
    if (d.what != ast::kind::struct_ || d.members.empty()) return nullptr;
    const ast::declaration &last = d.members.back();
    if (last.form == shape::optional) return underlying(last.type);
    if (last.form != shape::plain) return nullptr;
    const ast::definition *t = last.type.resolved;
    // bounded like underlying(): a cycle of plain typedefs is refused elsewhere
    for (int guard = 0; t && t->what == ast::kind::typedef_ && guard < 10000; ++guard) {
      if (t->alias->form == shape::optional) return underlying(t->alias->type);
      if (t->alias->form != shape::plain) return nullptr;
      t = t->alias->type.resolved;
    }
    return nullptr;
  }

  // A list: following last-member links from d comes back to d, through
  // itself or through other structs (a mutually recursive pair). A chain
  // that ends, or runs into a cycle that leaves d out, is no list of d's.
  std::vector<const ast::definition *> list_cycle_of(const ast::definition &d) const {
    std::vector<const ast::definition *> cycle{&d};
    for (const ast::definition *t = link_target(d); t && cycle.size() <= all_.size(); t = link_target(*t)) {
      if (t == &d) return cycle;
      if (t->what != ast::kind::struct_ || std::find(cycle.begin(), cycle.end(), t) != cycle.end()) break;
      cycle.push_back(t);
    }
    return {};
  }

  void resolve_union(ast::definition &d) {
    ast::declaration &disc = *d.discriminant;
    std::vector<ast::declaration *> decls{&disc};
    const ast::definition *enum_type = nullptr;
    bool usable = false;
    base kind = base::void_;
    if (disc.form != shape::plain) {
      diags_.error(disc.at,
                   "the discriminant of union '" + d.name + "' must be a single int, unsigned int, bool or enum");
    } else if (resolve_type(disc.type, false)) {
      const ast::definition *u = underlying(disc.type);
      kind = u ? base::named : disc.type.kind;
      if (u && u->what == ast::kind::typedef_) kind = u->alias->type.kind;
      if (u && u->what == ast::kind::enum_) enum_type = u;
      usable = enum_type || kind == base::int_ || kind == base::uint || kind == base::bool_;
      if (!usable)
        diags_.error(disc.type.at,
                     "the discriminant of union '" + d.name + "' must be int, unsigned int, bool or an enum");
    }
    if (d.arms.empty()) diags_.error(d.at, "union '" + d.name + "' has no arms ('case')");
    std::map<uint64_t, position> seen;
    if (enum_type) resolve_enum(*const_cast<ast::definition *>(enum_type));
    for (ast::arm &a : d.arms) {
      for (ast::value &v : a.cases) {
        if (!resolve_value(v, "a case value") || !usable || !v.known) continue;
        const integer &n = v.resolved;
        bool fits = kind == base::uint ? n.fits_uint32() : n.fits_int32();
        if (kind == base::bool_) fits = !n.negative && n.magnitude <= 1;
        if (enum_type) {
          fits = n.fits_int32() && std::any_of(enum_type->enumerators.begin(), enum_type->enumerators.end(),
                                               [&](const ast::enumerator &e) { return integer::of(e.resolved) == n; });
          if (!fits) {
            diags_.error(v.at, "case " + v.text + " is not a value of enum '" + enum_type->name + "'");
            continue;
          }
        } else if (!fits) {
          diags_.error(v.at, "case " + v.text + " is out of the range of the discriminant's type");
          continue;
        }
        uint64_t key = n.bits() & 0xffffffffu;
        auto [it, fresh] = seen.emplace(key, v.at);
        if (!fresh) {
          diags_.error(v.at, "case " + v.text + " appears twice in union '" + d.name + "'");
          diags_.note(it->second, "it first appears here");
        }
      }
      resolve_declaration(a.body, "union");
      decls.push_back(&a.body);
    }
    if (d.has_default) {
      resolve_declaration(*d.default_arm, "union");
      decls.push_back(&*d.default_arm);
    }
    unique_members(decls, d);
  }

  bool number_in_range(ast::value &v, const std::string &what) {
    if (!resolve_value(v, (what + " number").c_str())) return false;
    // Unlike a bound or a case, these numbers must be known here: a value that only the C of the
    // '%' lines has is refused, since it could not be compared with the others for repeats.
    if (!v.known) {
      diags_.error(v.at, what + " number " + v.text + " must be a number the file defines");
      return false;
    }
    if (v.resolved.fits_uint32()) return true;
    diags_.error(v.at, what + " number " + v.text + " is out of range (0 to 4294967295)");
    return false;
  }

  void resolve_program(ast::definition &d) {
    number_in_range(*d.number, "program");
    std::map<uint64_t, const ast::version *> versions;
    for (ast::version &v : d.versions) {
      if (number_in_range(v.number, "version")) {
        auto [it, fresh] = versions.emplace(v.number.resolved.magnitude, &v);
        if (!fresh) {
          diags_.error(v.number.at, "version number " + v.number.text + " is used twice in program '" + d.name + "'");
          diags_.note(it->second->number.at, "it is first used here");
        }
      }
      std::map<uint64_t, const ast::procedure *> procedures;
      for (ast::procedure &p : v.procedures) {
        if (number_in_range(p.number, "procedure")) {
          auto [it, fresh] = procedures.emplace(p.number.resolved.magnitude, &p);
          if (!fresh) {
            diags_.error(p.number.at,
                         "procedure number " + p.number.text + " is used twice in version '" + v.name + "'");
            diags_.note(it->second->number.at, "it is first used here");
          }
        }
        resolve_type(p.result, true);
        for (ast::type_spec &a : p.args) resolve_type(a, true);
        // the names of arguments may name parameters of a later back end
        for (size_t i = 0; i < p.arg_names.size(); ++i)
          for (size_t j = 0; j < i; ++j)
            if (!p.arg_names[i].empty() && p.arg_names[i] == p.arg_names[j])
              diags_.error(p.args[i].at,
                           "argument '" + p.arg_names[i] + "' is named twice in procedure '" + p.name + "'");
      }
    }
  }

  // ---- order ----

  // What a definition needs declared before itself: what it holds by value,
  // the constants its bounds name, and the typedefs and enums it points at.
  // Structs and unions behind a pointer need only the forward declaration
  // that every struct and union gets at the top.
  void needs(const ast::definition &d, std::vector<const ast::definition *> &out) {
    auto of_value = [&](const ast::value &v) {
      if (!v.is_name) return;
      auto it = f_.names.find(v.text);
      if (it != f_.names.end() && it->second.def) out.push_back(it->second.def);
    };
    auto of_decl = [&](const ast::declaration &decl) {
      if (decl.form == shape::void_) return;
      if (decl.has_bound) of_value(*decl.bound);
      const ast::definition *t = decl.type.resolved;
      if (!t) return;
      bool behind_pointer = decl.form == shape::optional || decl.form == shape::var_array;
      if (behind_pointer && (t->what == ast::kind::struct_ || t->what == ast::kind::union_)) return;
      out.push_back(t);
      // held by value through typedefs: the struct or union itself, complete
      const ast::definition *u = underlying(decl.type);
      if (!behind_pointer && u && u != t) out.push_back(u);
    };
    switch (d.what) {
    case ast::kind::constant:
      of_value(d.constant);
      break;
    case ast::kind::enum_:
      for (const ast::enumerator &e : d.enumerators)
        if (e.has_value) of_value(e.number);
      break;
    case ast::kind::typedef_: {
      // another name for a struct or union needs only its forward
      // declaration, so that the struct may point at itself through it
      const ast::definition *t = d.alias->type.resolved;
      if (d.alias->form == shape::plain && t && (t->what == ast::kind::struct_ || t->what == ast::kind::union_)) break;
      of_decl(*d.alias);
      break;
    }
    case ast::kind::struct_:
      for (const ast::declaration &m : d.members) of_decl(m);
      break;
    case ast::kind::union_:
      of_decl(*d.discriminant);
      for (const ast::arm &a : d.arms) {
        for (const ast::value &v : a.cases) of_value(v);
        of_decl(a.body);
      }
      if (d.has_default) of_decl(*d.default_arm);
      break;
    case ast::kind::program: {
      auto of_type = [&](const ast::type_spec &t) {
        if (t.resolved) out.push_back(t.resolved);
      };
      for (const ast::version &v : d.versions)
        for (const ast::procedure &p : v.procedures) {
          of_type(p.result);
          for (const ast::type_spec &a : p.args) of_type(a);
        }
      break;
    }
    }
  }

  void visit(const ast::definition *d, std::vector<const ast::definition *> &path) {
    if (has(*d, flag::placed) || f_.is_standard_name(d)) return;
    if (std::find(path.begin(), path.end(), d) != path.end()) {
      if (set(*d, flag::reported_cycle))
        diags_.error(d->at,
                     std::string(kind_name(d->what)) + " '" + d->name +
                         "' contains itself; only an optional (*) or variable-length (<>) member may refer back");
      return;
    }
    path.push_back(d);
    std::vector<const ast::definition *> deps;
    needs(*d, deps);
    for (const ast::definition *n : deps) visit(n, path);
    path.pop_back();
    if (set(*d, flag::placed)) f_.order.push_back({d, {}});
    // inline definitions reached only through pointers still need writing:
    // every one named d_..., in the order they were named
    if (inline_by_name_.empty()) return;
    std::string prefix = d->name + "_";
    std::vector<size_t> named;
    for (auto it = std::lower_bound(inline_by_name_.begin(), inline_by_name_.end(), inline_name{prefix, 0});
         it != inline_by_name_.end() && it->name.substr(0, prefix.size()) == prefix; ++it)
      if (!has(*f_.inline_defs[it->index], flag::placed)) named.push_back(it->index);
    std::sort(named.begin(), named.end());
    for (size_t i : named)
      if (!has(*f_.inline_defs[i], flag::placed)) visit(f_.inline_defs[i].get(), path);
  }

  void order() {
    inline_by_name_.reserve(f_.inline_defs.size());
    for (size_t i = 0; i < f_.inline_defs.size(); ++i) inline_by_name_.push_back({f_.inline_defs[i]->name, i});
    std::sort(inline_by_name_.begin(), inline_by_name_.end());
    f_.order.reserve(f_.tree.items.size() + f_.inline_defs.size());
    std::vector<const ast::definition *> path;
    for (const ast::item &it : f_.tree.items) {
      if (it.def)
        visit(it.def.get(), path);
      else if (it.at.file != -2)
        f_.order.push_back({nullptr, *it.passthrough});
    }
  }

  // ---- collisions ----

  // Names clash only when their texts are the same, so a first pass keeps
  // no more than a hash of each name, and the second keeps only the names
  // whose hash comes more than once: a file's names cost a few bytes each
  // rather than a copy.
  void collisions() {
    std::vector<uint64_t> repeated = repeated_hashes();
    std::unordered_set<generated_name, by_name, by_name> taken; // what first took each name
    text_store kept;
    std::string costly; // the first costly name's message
    position costly_at;
    size_t costly_count = 0;
    names_->generated(f_, [&](const generated_name &g) {
      if (std::string owner = names_->reserved(g); !owner.empty()) {
        diags_.error(g.at, names_->describe(g) + " is '" + std::string(g.name) + "', " + owner);
        return;
      }
      if (std::string c = names_->cost(g); !c.empty() && costly_count++ == 0) {
        costly = names_->describe(g) + " is '" + std::string(g.name) + "', " + c;
        costly_at = g.at;
      }
      if (g.member() || !std::binary_search(repeated.begin(), repeated.end(), hash_of(g))) return;
      auto it = taken.find(g);
      if (it == taken.end()) {
        generated_name first = g;
        first.name = kept.keep(g.name);
        taken.insert(first);
        return;
      }
      // the same name for the same thing (a procedure in two versions) is
      // one definition written twice
      std::string what = names_->describe(g), before = names_->describe(*it);
      if (what == before) return;
      diags_.error(g.at, what + " is '" + std::string(g.name) + "', which is already " + before);
      diags_.note(it->at, before + " is here");
    });
    // one warning for all: the first such name says what they cost
    if (costly_count)
      diags_.warning(costly_at, costly + (costly_count > 1 ? " (so are " + std::to_string(costly_count - 1) +
                                                                 " more names of the file)"
                                                           : ""));
  }

  static uint64_t hash_of(const generated_name &g) { return std::hash<std::string_view>()(g.name); }

  // The hashes that more than one name of the output has (members aside),
  // sorted.
  std::vector<uint64_t> repeated_hashes() const {
    std::vector<uint64_t> all;
    names_->generated(f_, [&](const generated_name &g) {
      if (!g.member()) all.push_back(hash_of(g));
    });
    std::sort(all.begin(), all.end());
    std::vector<uint64_t> repeated;
    for (size_t i = 1; i < all.size(); ++i)
      if (all[i] == all[i - 1] && (repeated.empty() || repeated.back() != all[i])) repeated.push_back(all[i]);
    return repeated;
  }

  struct inline_name {
    std::string_view name;
    size_t index; // in inline_defs
    bool operator<(const inline_name &o) const { return name < o.name || (name == o.name && index < o.index); }
  };

  file f_;
  const naming *names_;
  diagnostics &diags_;
  std::vector<ast::definition *> all_;
  std::vector<state> states_; // by address
  std::vector<inline_name> inline_by_name_;
  std::map<std::string, ast::definition *> standard_;
  std::map<std::string, std::optional<uint64_t>> passthrough_macros_;
  bool passthrough_ = false; // the file has '%' lines, whose C may declare what it does not
  std::set<std::string> warned_;
  // Only a reference, so the caller's list must outlive the checker; in check() the checker is
  // gone before the call returns.
  const std::vector<std::string> &included_;
};

} // namespace

position symbol::at() const {
  switch (what) {
  case definition:
    return def->at;
  case enumerator:
    return e->at;
  case version:
    return v->at;
  case procedure:
    return p->at;
  }
  return def->at;
}

ast::value &symbol::number() const { return what == version ? v->number : p->number; }

// A name known here may be used as a type without a definition, and declare() refuses to let a
// file define it.
library_type library_type_of(const std::string &name) {
  return name == "netobj" ? library_type::netobj : library_type::none;
}

const ast::definition *underlying(const ast::type_spec &t) {
  const ast::definition *d = t.resolved;
  // bounded by the number of typedefs: a loop of plain typedefs is a cycle
  // that check() refuses, but be safe against it anyway
  for (int guard = 0; d && guard < 10000; ++guard) {
    if (d->what != ast::kind::typedef_ || d->alias->form != ast::shape::plain || !d->alias->type.resolved) return d;
    d = d->alias->type.resolved;
  }
  return d;
}

std::optional<file> check(ast::file tree, const naming *names, diagnostics &diags,
                          const std::vector<std::string> &included) {
  return checker(std::move(tree), names, diags, included).run();
}

} // namespace rpcgen::model
