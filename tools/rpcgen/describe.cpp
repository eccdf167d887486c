/*
 * Walks a checked model in item order and builds one JSON text by joining strings. describe()
 * hands each definition to definition_of, which writes the name first and then what the
 * definition's kind needs, through declaration_of, type_of and value_of. Names from the input pass
 * through quoted, and list writes the arrays, nested ones included. No state is kept between
 * calls.
 */
#include "describe.hpp"

namespace rpcgen {
namespace {

std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be blanked
    // as control characters. Real control characters become one space each, so the JSON stays
    // valid but a tab can't be told from a space.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out + "\"";
}

const char *base_name(ast::base b) {
  using ast::base;
  switch (b) {
  case base::int_:
    return "int";
  case base::uint:
    return "uint";
  case base::hyper:
    return "hyper";
  case base::uhyper:
    return "uhyper";
  case base::float_:
    return "float";
  case base::double_:
    return "double";
  case base::quadruple:
    return "quadruple";
  case base::bool_:
    return "bool";
  case base::char_:
    return "char";
  case base::uchar:
    return "uchar";
  case base::short_:
    return "short";
  case base::ushort:
    return "ushort";
  case base::long_:
    return "long";
  case base::ulong:
    return "ulong";
  case base::string:
    return "string";
  case base::opaque:
    return "opaque";
  case base::void_:
    return "void";
  case base::named:
    return "named";
  // A base added to the enum without a case of its own would be described as inline too.
  default:
    return "inline";
  }
}

// {"base":"int"} or {"base":"named","name":"x"}; a type only the '%' lines
// declare is marked external, one of the library's is marked library.
std::string type_of(const ast::type_spec &t) {
  std::string out = "{\"base\":\"" + std::string(base_name(t.kind)) + "\"";
  if (t.kind == ast::base::named) {
    // A resolved type is written under its definition's name, which need not be the spelling at
    // the place of use.
    out += ",\"name\":" + quoted(t.resolved ? t.resolved->name : t.name);
    if (t.external) out += ",\"external\":true";
    if (!t.resolved && !t.external) out += ",\"library\":true";
  }
  return out + "}";
}

// The text goes out unquoted, so it must be a JSON value by itself; a value that is not known
// becomes null.
std::string value_of(const ast::value &v) {
  if (!v.known) return "null";
  return v.resolved.text();
}

std::string declaration_of(const ast::declaration &d) {
  // Indexed by the number of the ast::shape, so the order here must follow that enum; a shape
  // added there needs its word here, or the lookup reads past the array.
  static const char *const forms[] = {"plain", "fixed", "var", "optional", "void"};
  std::string out = "{\"name\":" + quoted(d.name) + ",\"form\":\"" + forms[static_cast<int>(d.form)] + "\"";
  if (d.form == ast::shape::void_) return out + "}";
  out += ",\"type\":" + type_of(d.type);
  // No bound writes no key at all, while a bound of unknown value gives "bound":null and then its
  // text, as in "bound":null,"bound_name":"N".
  if (d.has_bound) out += ",\"bound\":" + value_of(*d.bound);
  if (d.has_bound && !d.bound->known) out += ",\"bound_name\":" + quoted(d.bound->text);
  return out + "}";
}

template <typename C, typename F> std::string list(const C &items, F each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += each(items[i]);
  }
  return out + "]";
}

std::string definition_of(const model::file &f, const ast::definition &d) {
  std::string out = "{\"name\":" + quoted(d.name);
  switch (d.what) {
  case ast::kind::constant:
    return out +
           ",\"kind\":\"const\",\"value\":" + (d.constant.is_string ? quoted(d.constant.text) : value_of(d.constant)) +
           "}";
  case ast::kind::typedef_:
    if (f.is_standard_name(&d)) out += ",\"standard\":true";
    return out + ",\"kind\":\"typedef\",\"alias\":" + declaration_of(*d.alias) + "}";
  case ast::kind::enum_:
    return out + ",\"kind\":\"enum\",\"values\":" +
           list(d.enumerators,
                [](const ast::enumerator &e) {
                  return "{\"name\":" + quoted(e.name) + ",\"value\":" + std::to_string(e.resolved) + "}";
                }) +
           "}";
  case ast::kind::struct_:
    return out + ",\"kind\":\"struct\",\"members\":" + list(d.members, declaration_of) + "}";
  case ast::kind::union_:
    out += ",\"kind\":\"union\",\"discriminant\":" + declaration_of(*d.discriminant);
    out += ",\"arms\":" + list(d.arms, [](const ast::arm &a) {
             return "{\"cases\":" + list(a.cases, value_of) + ",\"body\":" + declaration_of(a.body) + "}";
           });
    // The key is written for every union: null means no default arm, while a void default arm is
    // an object with "form":"void".
    return out + ",\"default\":" + (d.has_default ? declaration_of(*d.default_arm) : "null") + "}";
  case ast::kind::program:
    out += ",\"kind\":\"program\",\"number\":" + value_of(*d.number);
    return out + ",\"versions\":" +
           list(d.versions,
                [](const ast::version &v) {
                  return "{\"name\":" + quoted(v.name) + ",\"number\":" + value_of(v.number) + ",\"procedures\":" +
                         list(v.procedures,
                              [](const ast::procedure &p) {
                                return "{\"name\":" + quoted(p.name) + ",\"number\":" + value_of(p.number) +
                                       ",\"result\":" + type_of(p.result) + ",\"args\":" + list(p.args, type_of) + "}";
                              }) +
                         "}";
                }) +
           "}";
  }
  return out + "}";
}

} // namespace

std::string describe(const model::file &f) {
  std::string out = "{\"definitions\":[\n";
  bool first = true;
  for (const model::item &it : f.order) {
    // Skipped items must not touch first: it tells whether a definition was written, so the comma
    // is right even when the first items have none. A file without definitions gives an empty
    // array.
    if (!it.def) continue;
    out += (first ? "" : ",\n") + definition_of(f, *it.def);
    first = false;
  }
  return out + "\n]}\n";
}

} // namespace rpcgen
