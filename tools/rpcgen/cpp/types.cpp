// The value types of NAME.hpp and their codecs.
//
// Structs are plain structs with their members in order; enums are scoped
// over 32 bits; fixed arrays are std::array, variable ones std::vector,
// strings std::string, opaque data bytes in either; optional data is
// std::optional, or std::unique_ptr where the type is not complete yet (it
// refers to itself, or comes later). A union holds its discriminant and a
// std::variant of its arms, and hands out only the arm its discriminant
// selects. A list (a struct whose last member leads back to it) is encoded,
// decoded and destroyed by loops, however long it is.
#include <cctype>
#include <string_view>
#include <unordered_set>

#include "types.hpp"

namespace rpcgen::cpp {

using ast::base;
using ast::shape;

namespace {

// The namespace being written: the file's types are named through it, so
// that a member named like its type ('my_id my_id;') keeps its meaning.
thread_local std::string space;

// An inline definition wins over a resolved name. Null means a built-in type or a name that
// resolves to nothing, which the callers treat as a netobj. Standard names are returned like
// others, so callers have to sort them out.
const ast::definition *definition_of(const ast::type_spec &t) {
  if (t.inline_) return t.inline_.get();
  return t.kind == base::named ? t.resolved : nullptr;
}

// Whether an optional declaration of owner needs a pointer: its type is not
// complete where owner is written.
bool needs_pointer(const model::file &f, const ast::type_spec &t, const ast::definition *owner) {
  // Without an owner, as for a procedure's argument, or with a type that is no definition of this
  // file, the type is complete and std::optional will do.
  const ast::definition *d = definition_of(t);
  if (!d || !owner || f.is_standard_name(d)) return false;
  // a plain typedef of a struct is the struct
  if (d->what == ast::kind::typedef_ && !d->is_inline) {
    // The typedef's own position would mislead: with a typedef at 1 for the struct at 2, an
    // optional member inside that struct would compare 1 with 2 and look complete. Going by the
    // struct gives 2 against 2, and so a pointer.
    const ast::definition *u = model::underlying(t);
    if (u && (u->what == ast::kind::struct_ || u->what == ast::kind::union_)) d = u;
  }
  // Equal positions mean the type refers to itself, greater ones that it comes later; both are
  // still incomplete inside owner.
  return f.position_of(d) >= f.position_of(owner);
}

// A declaration without a bound gets the largest 32-bit length, 2^32 - 1; one with a bound of 255
// gives "255u". The value has to be known by now, which check() tests.
std::string bound_of(const ast::declaration &d) {
  if (!d.has_bound) return "4294967295u";
  return std::to_string(d.bound->resolved.magnitude) + "u";
}

// The element codec of a type: for values `e` of it.
std::string element_call(const model::file &f, const ast::type_spec &t, bool put, const std::string &e) {
  // The built-in variable-length types come first because they need a limit, and an element has no
  // declaration to take one from. A standard name has no codec of its own, so the call is made for
  // the type its alias stands for. Types of the file go through their function in codec, and the
  // rest through the overloads of put and get.
  const std::string op = put ? "put" : "get";
  if (t.kind == base::string) return "tolvar::cxx::" + op + "_string(x, " + e + ", 4294967295u)";
  if (t.kind == base::opaque) return "tolvar::cxx::" + op + "_opaque(x, " + e + ", 4294967295u)";
  const ast::definition *d = definition_of(t);
  if (t.kind == base::named && !d) return "tolvar::cxx::" + op + "_opaque(x, " + e + ", 1024u)"; // netobj
  if (d && f.is_standard_name(d)) return element_call(f, d->alias->type, put, e);
  if (d) return "codec::" + codec_name(*d, put) + "(x, " + e + ")";
  return "tolvar::cxx::" + op + "(x, " + e + ")";
}

// The lambda names its parameter e, and the call inside is built for that same name. It captures
// nothing: stream and element both come in as parameters.
std::string element_lambda(const model::file &f, const ast::type_spec &t, bool put) {
  return "[](xdr_stream *x, " + std::string(put ? "const " : "") + type_of(f, t) + " &e) { return " +
         element_call(f, t, put, "e") + "; }";
}

std::string integer_literal(const integer &v) {
  // C++ has no negative literals: -2147483648 is a minus applied to 2147483648, which does not fit
  // an int. Writing the lowest value as a subtraction keeps the expression an int; the 64-bit case
  // below does the same for its own lowest value.
  if (v.fits_int32()) return v.negative && v.magnitude == 0x80000000u ? "(-2147483647 - 1)" : v.text();
  // The narrowest type is tried first, so 7 stays "7", 3000000000 becomes "3000000000u" and
  // 5000000000 becomes "5000000000ll".
  if (v.fits_uint32()) return v.text() + "u";
  if (v.fits_int64())
    return v.negative && v.magnitude == (uint64_t{1} << 63) ? "(-9223372036854775807 - 1)" : v.text() + "ll";
  return v.text() + "ull";
}

// The same ladder as integer_literal(), so a constant's declared type and its literal agree; a
// change to one belongs in the other.
std::string integer_type(const integer &v) {
  if (v.fits_int32()) return "int32_t";
  if (v.fits_uint32()) return "uint32_t";
  if (v.fits_int64()) return "int64_t";
  return "uint64_t";
}

void raw(emitter &e, const std::string &text) { e.line("$l$", {{"l", text}}); }

// The link member of a struct that is a list of itself alone.
const ast::declaration *self_link(const ast::definition &d) {
  // A cycle of one struct has its link as the last member. For a struct in no cycle, or in one
  // that runs through several structs, the result is null and struct_of() and codec_of() take
  // their ordinary path.
  if (d.what != ast::kind::struct_ || d.list_cycle.size() != 1 || d.members.empty()) return nullptr;
  return &d.members.back();
}

void enum_of(emitter &e, const ast::definition &d) {
  auto b = e.block("enum class $n$ : int32_t {", "};", {{"n", d.name}});
  // Each enumerator is written with its value, so the header does not depend on C++ counting on
  // from the one before.
  for (const ast::enumerator &en : d.enumerators)
    raw(e, en.name + " = " + integer_literal(integer::of(en.resolved)) + ",");
}

void struct_of(emitter &e, const model::file &f, const ast::definition &d) {
  auto b = e.block("struct $n$ {", "};", {{"n", d.name}});
  // The struct is passed as the owner, which lets declared_type() choose unique_ptr for members
  // whose type is not complete here. The braces zero numbers and leave containers empty in a new
  // object.
  for (const ast::declaration &m : d.members) raw(e, declared_type(f, m, &d) + " " + m.name + "{};");
  if (const ast::declaration *link = self_link(d)) {
    // a long list is released link by link, not by a recursion as deep
    e.blank();
    // Declaring the destructor takes away the implicit moves, and declaring the move constructor
    // takes away the default constructor, so all three have to be asked for by name.
    raw(e, d.name + "() = default;");
    raw(e, d.name + "(" + d.name + " &&) = default;");
    raw(e, d.name + " &operator=(" + d.name + " &&) = default;");
    raw(e, "~" + d.name + "() {");
    // The assignment empties n's link before the old n is deleted, so that node's own destructor
    // finds nothing to follow. For a list of three, the second node is freed and then the third,
    // with the depth staying at one nested destructor.
    raw(e, "  for (auto n = std::move(" + link->name + "); n;) n = std::move(n->" + link->name + ");");
    raw(e, "}");
  }
}

struct arm_view {
  const ast::declaration *body;
  std::vector<const ast::value *> cases; // empty for the default arm
};

// Gives the arms in one fixed order, the default last. The order is a contract: arm i of this list
// is alternative i + 1 of the variant and result i + 1 of arm_for(). The pointers lead into d,
// which has to outlive the result.
std::vector<arm_view> arms_of(const ast::definition &d) {
  std::vector<arm_view> arms;
  for (const ast::arm &a : d.arms) {
    arm_view v{&a.body, {}};
    for (const ast::value &c : a.cases) v.cases.push_back(&c);
    arms.push_back(v);
  }
  if (d.has_default) arms.push_back({&*d.default_arm, {}});
  return arms;
}

void union_of(emitter &e, const model::file &f, const ast::definition &d) {
  const std::string disc_type = declared_type(f, *d.discriminant, &d);
  const std::string disc = d.discriminant->name;
  const std::vector<arm_view> arms = arms_of(d);
  // Alternative 0 is the state before any arm is chosen. A void arm is a monostate as well, so an
  // int arm and a void arm give "std::monostate, int32_t, std::monostate"; types may repeat, and
  // the variant is therefore reached by index alone.
  std::string alternatives = "std::monostate";
  for (const arm_view &a : arms)
    alternatives +=
        ", " + (a.body->form == shape::void_ ? std::string("std::monostate") : declared_type(f, *a.body, &d));

  auto b = e.block("struct $n$ {", "};", {{"n", d.name}});
  raw(e, "// the discriminant, and the arm it selects (none until one is chosen)");
  raw(e, disc_type + " " + disc + "() const noexcept { return " + disc + "_; }");
  for (size_t i = 0; i < arms.size(); ++i) {
    const arm_view &a = arms[i];
    // A void arm has no value to hand out; it is chosen through select() alone.
    if (a.body->form == shape::void_) continue;
    // a member function may not be named like its class
    const std::string n = a.body->name == d.name ? a.body->name + "_" : a.body->name;
    const std::string t = declared_type(f, *a.body, &d), index = std::to_string(i + 1);
    raw(e, "// refuses (std::bad_variant_access) when the discriminant selects another arm");
    raw(e, t + " &" + n + "() { return std::get<" + index + ">(arm_); }");
    raw(e, "const " + t + " &" + n + "() const { return std::get<" + index + ">(arm_); }");
    // A setter is possible only where one discriminant value leads to the arm. With several cases,
    // or for the default arm, the caller has to say which value is meant: select() first, then the
    // accessor.
    if (a.cases.size() == 1) {
      raw(e, "void set_" + a.body->name + "(" + t + " value) {");
      raw(e, "  " + disc + "_ = static_cast<" + disc_type + ">(" + integer_literal(a.cases[0]->resolved) + ");");
      raw(e, "  arm_.template emplace<" + index + ">(std::move(value));");
      raw(e, "}");
    }
  }
  raw(e, "// Sets the discriminant, with an empty arm of its own: false when no arm takes it.");
  {
    auto s = e.block("bool select($t$ value) {", "}", {{"t", disc_type}});
    auto w = e.block("switch (arm_for(value)) {", "}");
    // The arm is built anew even if it was already selected, so an earlier value is dropped. When
    // no arm takes the value, the union keeps both its discriminant and its arm.
    for (size_t i = 0; i < arms.size(); ++i)
      raw(e, "case " + std::to_string(i + 1) + ": " + disc + "_ = value; arm_.template emplace<" +
                 std::to_string(i + 1) + ">(); return true;");
    raw(e, "default: return false;");
  }
  raw(e, "// The arm a discriminant selects: 0 for none.");
  {
    auto s = e.block("static int arm_for($t$ value) {", "}", {{"t", disc_type}});
    // The discriminant may be an enum, a bool or a signed or unsigned integer; widening it to
    // int64_t lets one set of case labels serve them all.
    auto w = e.block("switch (static_cast<int64_t>(value)) {", "}");
    int default_arm = 0;
    for (size_t i = 0; i < arms.size(); ++i) {
      // Only the default arm has no cases. With arms for case 0, for cases 1 and 2, and a default,
      // the function answers 1 for 0, 2 for 1 and 2, and 3 for the rest; without the default the
      // rest would give 0.
      if (arms[i].cases.empty()) default_arm = static_cast<int>(i + 1);
      for (const ast::value *c : arms[i].cases)
        raw(e, "case " + integer_literal(c->resolved) + ": return " + std::to_string(i + 1) + ";");
    }
    raw(e, "default: return " + std::to_string(default_arm) + ";");
  }
  raw(e, "// The union's codec: the discriminant, then its arm; a value whose arm is not");
  raw(e, "// its discriminant's does not encode.");
  // Only declared here: the arms may use codecs of types that come later in the file, so
  // union_codec_of() writes the bodies once all of them are declared.
  raw(e, "bool encode(xdr_stream *x) const;");
  raw(e, "bool decode(xdr_stream *x);");
  e.blank();
  e.line("private:");
  // A new union has a zero discriminant and holds alternative 0, which no discriminant selects, so
  // it does not encode until select() or a setter has run.
  raw(e, disc_type + " " + disc + "_{};");
  raw(e, "std::variant<" + alternatives + "> arm_;");
}

// The union's encode and decode, once every codec is declared.
void union_codec_of(emitter &e, const model::file &f, const ast::definition &d) {
  const std::string disc_type = declared_type(f, *d.discriminant, &d);
  const std::string disc = d.discriminant->name;
  const std::vector<arm_view> arms = arms_of(d);
  {
    auto s = e.block("inline bool $n$::encode(xdr_stream *x) const {", "}", {{"n", d.name}});
    raw(e, "const int arm = arm_for(" + disc + "_);");
    // The tests for a valid, matching arm stand before the call that writes the discriminant, so a
    // union refused by them puts nothing on the stream.
    raw(e, "if (arm == 0 || arm != static_cast<int>(arm_.index()) || !" +
               element_call(f, d.discriminant->type, true, disc + "_") + ") return false;");
    auto w = e.block("switch (arm) {", "}");
    // The index is a constant in each case, as std::get demands, which is why the switch exists at
    // all. For a void arm the call is just "true".
    for (size_t i = 0; i < arms.size(); ++i)
      raw(e, "case " + std::to_string(i + 1) + ": return " +
                 codec_call(f, *arms[i].body, &d, true, "std::get<" + std::to_string(i + 1) + ">(arm_)") + ";");
    raw(e, "default: return false;");
  }
  {
    auto s = e.block("inline bool $n$::decode(xdr_stream *x) {", "}", {{"n", d.name}});
    // The discriminant is read into a local first. If the read fails or no arm takes the value,
    // the union is left as it was; otherwise select() has made an empty arm for the switch below
    // to decode into.
    raw(e, disc_type + " value{};");
    raw(e, "if (!" + element_call(f, d.discriminant->type, false, "value") + " || !select(value)) return false;");
    auto w = e.block("switch (arm_.index()) {", "}");
    for (size_t i = 0; i < arms.size(); ++i)
      raw(e, "case " + std::to_string(i + 1) + ": return " +
                 codec_call(f, *arms[i].body, &d, false, "std::get<" + std::to_string(i + 1) + ">(arm_)") + ";");
    raw(e, "default: return false;");
  }
}

// A constant that a macro of the library's headers already defines (with
// the same value: the checker sees to that) is that macro.
void constant_of(emitter &e, const ast::definition &d) {
  raw(e, "#ifndef " + d.name);
  if (d.constant.is_string) {
    // The text goes out as it was stored, with no quoting added here. inline lets several source
    // files include the header without defining the constant twice.
    raw(e, "inline constexpr const char " + d.name + "[] = " + d.constant.text + ";");
  } else {
    const integer &v = d.constant.resolved;
    raw(e, "inline constexpr " + integer_type(v) + " " + d.name + " = " + integer_literal(v) + ";");
  }
  raw(e, "#endif");
}

// types() declares codecs by this answer and codecs() defines them by it, so the two stay in step.
// Constants and programs have no value to code.
bool has_codec(const model::file &f, const ast::definition &d) {
  switch (d.what) {
  case ast::kind::typedef_:
    return !f.is_standard_name(&d);
  case ast::kind::enum_:
  case ast::kind::struct_:
  case ast::kind::union_:
    return true;
  default:
    return false;
  }
}

// A struct's members through the codec, `p` pointing at the struct.
std::string member_calls(const model::file &f, const ast::definition &d, bool put, size_t count) {
  // count lets a list leave out its link, which the loop codes itself. With no members to code the
  // answer is "true", since the callers place the text after "return" or inside "!( )", where
  // nothing at all would not compile.
  std::string all;
  for (size_t i = 0; i < count; ++i) {
    if (!all.empty()) all += " &&\n    ";
    all += codec_call(f, d.members[i], &d, put, "p->" + d.members[i].name);
  }
  return all.empty() ? "true" : all;
}

// How many 4-byte units a declaration is when it is nothing else (ints,
// unsigned ints, bools and enums, alone or in fixed arrays); 0 otherwise.
uint64_t units_of(const model::file &f, const ast::declaration &d) {
  const ast::definition *named = definition_of(d.type);
  if (named && f.is_standard_name(named)) named = nullptr;
  // A named type counts only if it is an enum itself; a member declared through a typedef of int
  // gives 0. "int a[3]" gives 3, and a variable array gives 0 because its size is not fixed.
  const bool unit = d.type.kind == base::int_ || d.type.kind == base::uint || d.type.kind == base::long_ ||
                    d.type.kind == base::ulong || d.type.kind == base::bool_ ||
                    (named && named->what == ast::kind::enum_);
  if (!unit) return 0;
  if (d.form == shape::plain) return 1;
  if (d.form == shape::fixed_array) return d.bound->resolved.magnitude;
  return 0;
}

// A struct of 4-byte units alone, as many as the C back end codes inline
// by default (5 or more) and few enough for one inline request: its units.
uint64_t inline_units(const model::file &f, const ast::definition &d) {
  uint64_t total = 0;
  for (const ast::declaration &m : d.members) {
    const uint64_t n = units_of(f, m);
    // One member that is not made of whole units rules out the whole struct, as the inline path
    // moves everything or nothing.
    if (n == 0) return 0;
    total += n;
  }
  // An int and an int[4] make 5 units and pass; four ints do not. The upper end of 1024 units is a
  // request of 4096 bytes.
  return total >= 5 && total <= 1024 ? total : 0;
}

// The inline path of such a struct: one request to the stream's buffer,
// the units moved by hand; without a buffer the filters below run.
void inline_path(emitter &e, const ast::definition &d, bool put, uint64_t units) {
  // The request is in bytes, four to a unit: 5 units ask for 20. A null answer skips the block,
  // and the member calls written after it do the work instead.
  auto b = e.block("if (char *at = x->ops->inline_(x, $n$)) {", "}", {{"n", std::to_string(units * 4)}});
  for (const ast::declaration &m : d.members) {
    const std::string op = put ? "tolvar::cxx::store(at, " : "tolvar::cxx::load(at, ";
    // The generated code never moves the pointer at itself, so store and load have to advance it
    // by one unit each; the members must come in declaration order to match the filters' layout.
    if (m.form == shape::fixed_array)
      raw(e, std::string("for (") + (put ? "const " : "") + "auto &u : v." + m.name + ") " + op + "u);");
    else
      raw(e, op + "v." + m.name + ");");
  }
  raw(e, "return true;");
}

void codec_of(emitter &e, const model::file &f, const ast::definition &d, bool put) {
  const std::string signature =
      "inline bool " + codec_name(d, put) + "(xdr_stream *x, " + (put ? "const " : "") + d.name + " &v) {";
  auto b = e.block("$s$", "}", {{"s", signature}});
  switch (d.what) {
  case ast::kind::typedef_:
    // The alias is coded in its full form, array, bound or optional included, with the typedef as
    // owner.
    raw(e, "return " + codec_call(f, *d.alias, &d, put, "v") + ";");
    break;
  case ast::kind::enum_:
    raw(e, std::string("return tolvar::cxx::") + (put ? "put" : "get") + "(x, v);");
    break;
  case ast::kind::union_:
    raw(e, put ? "return v.encode(x);" : "return v.decode(x);");
    break;
  case ast::kind::struct_: {
    const ast::declaration *link = self_link(d);
    if (!link) {
      if (const uint64_t units = inline_units(f, d)) inline_path(e, d, put, units);
      // Members are reached through p in both shapes of a struct's codec, so member_calls() can
      // serve the plain case and the list loop alike.
      raw(e, std::string(put ? "const " : "") + d.name + " *p = &v;");
      raw(e, "return " + member_calls(f, d, put, d.members.size()) + ";");
      break;
    }
    auto loop = e.block("$s$", "}", {{"s", std::string("for (") + (put ? "const " : "") + d.name + " *p = &v;;) {"}});
    // All members but the last, which is the link. A list node with nothing but its link gives "if
    // (!(true))", which falls through to the link.
    raw(e, "if (!(" + member_calls(f, d, put, d.members.size() - 1) + ")) return false;");
    if (put) {
      // On the wire an optional value is a bool followed by the value if there is one. Writing
      // that bool here and going round again for the next node gives the same bytes as a
      // recursion: nodes a and b come out as a, 1, b, 0.
      raw(e, "if (!tolvar::cxx::put(x, p->" + link->name + " != nullptr)) return false;");
      raw(e, "if (!p->" + link->name + ") return true;");
    } else {
      raw(e, "bool more = false;");
      raw(e, "if (!tolvar::cxx::get(x, more)) return false;");
      raw(e, "if (!more) {");
      // The value decoded into may already hold a list, whose remaining nodes must not survive
      // behind the new end.
      raw(e, "  p->" + link->name + ".reset();");
      raw(e, "  return true;");
      raw(e, "}");
      // A fresh node takes the place of whatever the link held, and is filled on the next round.
      // If that round fails, the nodes read so far stay owned by the list and are released with
      // it.
      raw(e, "p->" + link->name + " = std::make_unique<" + d.name + ">();");
    }
    // The loop has no condition of its own: it ends only through the returns above, so p is not
    // null here.
    raw(e, "p = p->" + link->name + ".get();");
    break;
  }
  default:
    break;
  }
}

} // namespace

std::string codec_name(const ast::definition &d, bool put) { return (put ? "put_" : "get_") + d.name; }

// Gives the type of a bare type, before any array, bound or optional is applied; declared_type()
// adds those. Without a definition the value is opaque bytes, matching the opaque call
// element_call() makes in that case.
std::string type_of(const model::file &f, const ast::type_spec &t) {
  // long is 32 bits on the wire, and quadruple is refused by check()
  static const std::pair<base, const char *> built_in[] = {
      {base::int_, "int32_t"},       {base::long_, "int32_t"},
      {base::uint, "uint32_t"},      {base::ulong, "uint32_t"},
      {base::hyper, "int64_t"},      {base::uhyper, "uint64_t"},
      {base::float_, "float"},       {base::double_, "double"},
      {base::quadruple, "double"},   {base::bool_, "bool"},
      {base::char_, "int8_t"},       {base::uchar, "uint8_t"},
      {base::short_, "int16_t"},     {base::ushort, "uint16_t"},
      {base::string, "std::string"}, {base::opaque, "std::vector<uint8_t>"},
      {base::void_, "void"}};
  for (const auto &[kind, name] : built_in)
    if (t.kind == kind) return name;
  const ast::definition *d = definition_of(t);
  if (!d) return "std::vector<uint8_t>"; // netobj
  if (f.is_standard_name(d)) return type_of(f, d->alias->type);
  // Starting from the global scope makes the name mean the type wherever it is written. It depends
  // on space, which types() and codecs() set and stubs() only uses.
  return "::" + space + "::" + d->name;
}

std::string declared_type(const model::file &f, const ast::declaration &d, const ast::definition *owner) {
  const bool opaque = d.type.kind == base::opaque;
  const std::string t = type_of(f, d.type);
  switch (d.form) {
  case shape::void_:
    return "std::monostate";
  case shape::plain:
    return t;
  case shape::fixed_array:
    // Opaque data is bytes rather than elements: "opaque h[32]" is std::array<uint8_t, 32>, where
    // the type from type_of() would have made an array of vectors.
    return "std::array<" + std::string(opaque ? "uint8_t" : t) + ", " + std::to_string(d.bound->resolved.magnitude) +
           ">";
  case shape::var_array:
    // A bound does not show in the C++ type: "string s<255>" is a std::string of any length, and
    // the limit is passed by codec_call() when the value is coded.
    if (d.type.kind == base::string) return "std::string";
    return opaque ? "std::vector<uint8_t>" : "std::vector<" + t + ">";
  case shape::optional:
    return (needs_pointer(f, d.type, owner) ? "std::unique_ptr<" : "std::optional<") + t + ">";
  }
  return t;
}

// The text of a bool expression that codes one declaration, with value as the C++ expression to
// code. Its choices have to follow declared_type() case by case, since the helper called must fit
// the type declared there.
std::string codec_call(const model::file &f, const ast::declaration &d, const ast::definition *owner, bool put,
                       const std::string &value) {
  const std::string op = put ? "put" : "get";
  switch (d.form) {
  case shape::void_:
    return "true";
  case shape::plain:
    return element_call(f, d.type, put, value);
  case shape::fixed_array:
    // No length is passed for fixed arrays, as the std::array carries its size in its type.
    if (d.type.kind == base::opaque) return "tolvar::cxx::" + op + "_opaque(x, " + value + ")";
    return "tolvar::cxx::" + op + "_array(x, " + value + ", " + element_lambda(f, d.type, put) + ")";
  case shape::var_array:
    if (d.type.kind == base::string) return "tolvar::cxx::" + op + "_string(x, " + value + ", " + bound_of(d) + ")";
    if (d.type.kind == base::opaque) return "tolvar::cxx::" + op + "_opaque(x, " + value + ", " + bound_of(d) + ")";
    return "tolvar::cxx::" + op + "_vector(x, " + value + ", " + bound_of(d) + ", " + element_lambda(f, d.type, put) +
           ")";
  case shape::optional:
    (void)owner;
    // The same call is written for std::optional and std::unique_ptr, so the owner that decides
    // between them is not needed here.
    return "tolvar::cxx::" + op + "_optional(x, " + value + ", " + element_lambda(f, d.type, put) + ")";
  }
  return "false";
}

void types(emitter &e, const model::file &f, const header_options &o) {
  // Has to be set before the first type is named, as type_of() reads it; codecs() sets it again
  // for itself.
  space = o.space;
  // every struct and union first, so that pointers and vectors may name
  // those that come later
  for (const model::item &it : f.order)
    if (it.def && (it.def->what == ast::kind::struct_ || it.def->what == ast::kind::union_))
      e.line("struct $n$;", {{"n", it.def->name}});
  e.blank();
  // The set holds views of names that live in the model, which outlives it. A procedure name that
  // turns up in two versions is written once, as a second definition of the constant would not
  // compile.
  std::unordered_set<std::string_view> numbers; // program, version and procedure names, once each
  auto number = [&](const std::string &name, const integer &v) {
    if (numbers.insert(name).second) raw(e, "inline constexpr uint32_t " + name + " = " + v.text() + "u;");
  };
  for (const model::item &it : f.order) {
    const ast::definition *d = it.def;
    if (!d || f.is_standard_name(d)) continue;
    e.blank();
    switch (d->what) {
    case ast::kind::constant:
      constant_of(e, *d);
      break;
    case ast::kind::typedef_:
      // The typedef is its own owner, so an optional of a type not yet complete becomes a
      // unique_ptr here too.
      raw(e, "using " + d->name + " = " + declared_type(f, *d->alias, d) + ";");
      break;
    case ast::kind::enum_:
      enum_of(e, *d);
      break;
    case ast::kind::struct_:
      struct_of(e, f, *d);
      break;
    case ast::kind::union_:
      union_of(e, f, *d);
      break;
    case ast::kind::program:
      number(d->name, d->number->resolved);
      for (const ast::version &v : d->versions) {
        number(v.name, v.number.resolved);
        for (const ast::procedure &p : v.procedures) number(p.name, p.number.resolved);
      }
      break;
    }
    if (has_codec(f, *d)) {
      const std::string &n = d->name;
      // Both prototypes follow each type at once, so the bodies written by codecs() can call one
      // another in any order, as types that refer to each other need.
      raw(e, "namespace codec {");
      raw(e, "bool " + codec_name(*d, true) + "(xdr_stream *x, const " + n + " &v);");
      raw(e, "bool " + codec_name(*d, false) + "(xdr_stream *x, " + n + " &v);");
      raw(e, "} // namespace codec");
    }
  }
}

void codecs(emitter &e, const model::file &f, const header_options &o) {
  space = o.space;
  {
    // The codecs of unions written here merely call encode and decode on the value, for which the
    // declarations inside the struct are enough.
    auto c = e.block("namespace codec {", "} // namespace codec");
    for (const model::item &it : f.order)
      if (it.def && has_codec(f, *it.def)) {
        e.blank();
        codec_of(e, f, *it.def, true);
        codec_of(e, f, *it.def, false);
      }
  }
  // A member function can be defined outside its class only in a namespace that encloses the
  // class, and codec does not; so these bodies wait until codec is closed.
  for (const model::item &it : f.order)
    if (it.def && it.def->what == ast::kind::union_) {
      e.blank();
      union_codec_of(e, f, *it.def);
    }
  e.blank();
  raw(e, "// encode and decode for the file's structs, unions and enums; typedefs go");
  raw(e, "// through codec::put_NAME and codec::get_NAME");
  // Typedefs are left out because an alias is no type of its own: two typedefs of int would define
  // the same overload twice.
  for (const model::item &it : f.order) {
    const ast::definition *d = it.def;
    if (!d || (d->what != ast::kind::struct_ && d->what != ast::kind::union_ && d->what != ast::kind::enum_)) continue;
    raw(e, "inline bool encode(xdr_stream *x, const " + d->name + " &v) { return codec::" + codec_name(*d, true) +
               "(x, v); }");
    raw(e,
        "inline bool decode(xdr_stream *x, " + d->name + " &v) { return codec::" + codec_name(*d, false) + "(x, v); }");
  }
}

// Refuses what the generating functions could not write: they read bounds and types without
// testing them. Errors are collected and the walk goes on, so one run reports all of them.
void check(const model::file &f, diagnostics &diags) {
  auto refuse_type = [&](const ast::type_spec &t, position at) {
    if (t.kind == base::quadruple) diags.error(at, "the C++ back end has no type for quadruple");
    if (t.external) diags.error(at, "the C++ back end cannot code '" + t.name + "', a type only the '%' lines declare");
  };
  auto refuse = [&](const ast::declaration &d) {
    // A void declaration carries neither a type nor a bound to look at.
    if (d.form == shape::void_) return;
    refuse_type(d.type, d.at);
    // The bound becomes a number in the header, either an array size or a limit, so a name whose
    // value is not known cannot be written.
    if (d.has_bound && !d.bound->known)
      diags.error(d.at, "the C++ back end needs the value of '" + d.bound->text + "', which only the '%' lines give");
  };
  for (const model::item &it : f.order) {
    const ast::definition *d = it.def;
    if (!d) continue;
    switch (d->what) {
    case ast::kind::typedef_:
      refuse(*d->alias);
      break;
    case ast::kind::struct_:
      for (const ast::declaration &m : d->members) refuse(m);
      break;
    case ast::kind::union_:
      refuse(*d->discriminant);
      for (const ast::arm &a : d->arms) refuse(a.body);
      if (d->has_default) refuse(*d->default_arm);
      break;
    case ast::kind::program:
      for (const ast::version &v : d->versions)
        for (const ast::procedure &p : v.procedures) {
          // Results and arguments are bare types passed without a place of their own, so errors
          // point at the procedure.
          refuse_type(p.result, p.at);
          for (const ast::type_spec &a : p.args) refuse_type(a, p.at);
        }
      break;
    default:
      break;
    }
  }
}

} // namespace rpcgen::cpp
