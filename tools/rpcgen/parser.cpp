#include "parser.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace rpcgen {

namespace {

// Thrown to the definition being parsed, which skips to its end.
struct syntax_error {};

// Inline definitions nest; a bound keeps hostile input off the stack.
constexpr int max_nesting = 100;

// The tokens the parser can still look at, by their index in the stream:
// from the last one it let go of to the furthest looked ahead. A deque
// keeps the references handed out valid as it grows. A recovery skips to
// the end of the definition it is in, for which it must know how deep in
// braces it is: the braces of the tokens let go since the definition's
// start (the mark) are counted as they go.
class token_window {
public:
  explicit token_window(preprocessor &in) : in_(in) {}
  const token &operator[](size_t i) {
    while (i >= first_ + kept_.size()) kept_.push_back(in_.next());
    return kept_[i - first_];
  }
  // Tokens before i are not looked at again.
  void forget_before(size_t i) {
    for (; first_ < i && !kept_.empty(); ++first_) {
      if (first_ >= mark_) count_brace(kept_.front(), depth_);
      kept_.pop_front();
    }
  }
  // A definition starts at i.
  void mark(size_t i) {
    forget_before(i);
    mark_ = i;
    depth_ = 0;
  }
  // How deep in braces the tokens from the mark to i leave a reader.
  int depth_at(size_t i) {
    int depth = depth_;
    for (size_t j = std::max(first_, mark_); j < i; ++j) count_brace((*this)[j], depth);
    return depth;
  }

private:
  static void count_brace(const token &t, int &depth) {
    if (t.kind != token_kind::punct) return;
    if (t.text == "{") ++depth;
    if (t.text == "}" && depth > 0) --depth;
  }

  preprocessor &in_;
  std::deque<token> kept_;
  size_t first_ = 0; // the index of kept_.front()
  size_t mark_ = 0;
  int depth_ = 0; // of the tokens from the mark to first_
};

std::string text_of(const token &t) { return std::string(t.text); }

class parser {
public:
  parser(preprocessor &tokens, diagnostics &diags) : t_(tokens), diags_(diags) {}

  // file: definition *
  ast::file whole_file() {
    ast::file f;
    while (peek().kind != token_kind::end) {
      t_.mark(i_);
      if (peek().kind == token_kind::passthrough) {
        f.items.push_back({nullptr, text_of(peek()), peek().at});
        ++i_;
        continue;
      }
      if (is(";")) { // a stray ';', as after "};" written twice
        ++i_;
        continue;
      }
      try {
        std::shared_ptr<ast::definition> d = definition();
        flush(f);
        f.items.push_back({d, {}, d->at});
      } catch (const syntax_error &) {
        recover();
        flush(f);
      }
    }
    // the list outlives the parse by far: without the room it grew into
    f.items.shrink_to_fit();
    return f;
  }

private:
  // ---- tokens ----

  const token &peek() {
    skip_passthrough();
    return t_[i_];
  }
  const token &peek_at(size_t ahead) {
    skip_passthrough();
    size_t j = i_;
    for (size_t n = 0; n < ahead && t_[j].kind != token_kind::end; ++j)
      if (t_[j + 1].kind != token_kind::passthrough) ++n;
    while (t_[j].kind == token_kind::passthrough) ++j;
    return t_[j];
  }
  // Passthrough lines inside a definition come out just before it.
  void skip_passthrough() {
    while (t_[i_].kind == token_kind::passthrough && in_definition_) pending_.push_back(t_[i_++]);
  }
  void flush(ast::file &f) {
    for (const token &p : pending_) f.items.push_back({nullptr, text_of(p), p.at});
    pending_.clear();
  }
  const token &take() {
    const token &t = peek();
    if (t.kind != token_kind::end) ++i_;
    return t;
  }
  bool is(const char *text) {
    const token &t = peek();
    return (t.kind == token_kind::punct || t.kind == token_kind::keyword) && t.text == text;
  }
  bool accept(const char *text) {
    if (!is(text)) return false;
    ++i_;
    return true;
  }
  [[noreturn]] void fail(const token &at, const std::string &text) {
    diags_.error(at.at, text);
    throw syntax_error{};
  }
  static std::string shown(const token &t) {
    switch (t.kind) {
    case token_kind::end:
      return "the end of the file";
    case token_kind::passthrough:
      return "a '%' line";
    case token_kind::string:
      return "\"" + text_of(t) + "\"";
    default:
      return quoted(t.text);
    }
  }
  void expect(const char *text) {
    if (!accept(text)) fail(peek(), std::string("expected '") + text + "' before " + shown(peek()));
  }
  const token &identifier(const char *what) {
    const token &t = peek();
    if (t.kind != token_kind::identifier) {
      if (t.kind == token_kind::keyword) fail(t, quoted(t.text) + " is a keyword, not " + what);
      fail(t, std::string("expected ") + what + " before " + shown(t));
    }
    return take();
  }

  // Skips what is left of a broken definition: to the ';' that ends it at
  // brace depth 0, counting the braces opened since it began.
  void recover() {
    int depth = t_.depth_at(i_);
    in_definition_ = true;
    while (peek().kind != token_kind::end) {
      const token &t = take();
      if (t.kind != token_kind::punct) continue;
      if (t.text == "{")
        ++depth;
      else if (t.text == "}" && depth > 0)
        --depth;
      else if (t.text == ";" && depth == 0)
        break;
    }
    in_definition_ = false;
  }

  // Called before each entry of a list (members, enumerators, arms,
  // versions, procedures), so that a long definition does not keep all its
  // tokens: those before the last one read are let go. No rule holds a
  // token across a list it reads.
  void let_go() { t_.forget_before(i_ > 0 ? i_ - 1 : 0); }

  // ---- rules ----

  // definition: type-def | constant-def | program-def
  std::shared_ptr<ast::definition> definition() {
    in_definition_ = true;
    // Reset for each definition, because a body_of() left by an exception does not reach its
    // decrement.
    nesting_ = 0;
    const token &t = peek();
    std::shared_ptr<ast::definition> d;
    if (is("const"))
      d = constant_def();
    else if (is("typedef"))
      d = typedef_def();
    else if (is("enum") || is("struct") || is("union"))
      d = named_type_def();
    else if (is("program"))
      d = program_def();
    else
      fail(t, "expected a definition before " + shown(t));
    // Nothing has been read past the final ';', so a '%' line right after it stays in place and
    // becomes an item in its own right.
    in_definition_ = false;
    return d;
  }

  // constant-def: "const" identifier "=" constant ";"
  std::shared_ptr<ast::definition> constant_def() {
    auto d = std::make_shared<ast::definition>();
    d->what = ast::kind::constant;
    d->at = take().at;
    const token &name = identifier("a constant's name");
    d->name = name.text;
    d->at = name.at;
    expect("=");
    if (peek().kind == token_kind::string) {
      const token &s = take();
      d->constant.is_string = true;
      d->constant.text = "\"" + text_of(s) + "\"";
      d->constant.at = s.at;
    } else {
      d->constant = value("a constant's value");
    }
    expect(";");
    return d;
  }

  // type-def: "typedef" declaration ";"
  std::shared_ptr<ast::definition> typedef_def() {
    take();
    auto d = std::make_shared<ast::definition>();
    d->what = ast::kind::typedef_;
    *d->alias = declaration();
    if (d->alias->form == ast::shape::void_) fail(peek(), "a typedef needs a type and a name");
    d->name = d->alias->name;
    d->at = d->alias->at;
    expect(";");
    return d;
  }

  // type-def: "enum" identifier enum-body ";" | "struct" identifier struct-body ";"
  //         | "union" identifier union-body ";"
  std::shared_ptr<ast::definition> named_type_def() {
    const token &k = take();
    const token &name = identifier("a type's name");
    auto d = std::make_shared<ast::definition>();
    d->name = name.text;
    d->at = name.at;
    body_of(k.text, *d);
    expect(";");
    return d;
  }

  void body_of(std::string_view keyword, ast::definition &d) {
    if (++nesting_ > max_nesting) fail(peek(), "definitions nested too deeply");
    if (keyword == "enum")
      enum_body(d);
    else if (keyword == "struct")
      struct_body(d);
    else
      union_body(d);
    --nesting_;
  }

  // enum-body: "{" ( identifier [ "=" value ] ) ( "," identifier [ "=" value ] )* [ "," ] "}"
  void enum_body(ast::definition &d) {
    d.what = ast::kind::enum_;
    expect("{");
    do {
      let_go();
      if (is("}") && !d.enumerators.empty()) break;
      const token &name = identifier("an enumerator");
      ast::enumerator e{text_of(name), false, {}, name.at, 0};
      if (accept("=")) {
        e.has_value = true;
        e.number = value("an enumerator's value");
      }
      d.enumerators.push_back(std::move(e));
    } while (accept(","));
    expect("}");
  }

  // struct-body: "{" ( declaration ";" ) ( declaration ";" )* "}"
  void struct_body(ast::definition &d) {
    d.what = ast::kind::struct_;
    expect("{");
    do {
      let_go();
      d.members.push_back(declaration());
      expect(";");
    } while (!is("}") && peek().kind != token_kind::end);
    expect("}");
  }

  // union-body: "switch" "(" declaration ")" "{" case-spec case-spec *
  //             [ "default" ":" declaration ";" ] "}"
  // case-spec: ( "case" value ":" ) ( "case" value ":" ) * declaration ";"
  void union_body(ast::definition &d) {
    d.what = ast::kind::union_;
    expect("switch");
    expect("(");
    *d.discriminant = declaration();
    expect(")");
    expect("{");
    while (is("case")) {
      let_go();
      ast::arm a;
      a.at = peek().at;
      while (accept("case")) {
        a.cases.push_back(value("a case value"));
        expect(":");
      }
      a.body = declaration();
      expect(";");
      d.arms.push_back(std::move(a));
    }
    if (accept("default")) {
      expect(":");
      d.has_default = true;
      *d.default_arm = declaration();
      expect(";");
    }
    if (!is("}")) fail(peek(), "expected 'case', 'default' or '}' before " + shown(peek()));
    take();
  }

  // declaration: type-specifier identifier
  //   | type-specifier identifier "[" value "]" | type-specifier identifier "<" [ value ] ">"
  //   | "opaque" identifier "[" value "]" | "opaque" identifier "<" [ value ] ">"
  //   | "string" identifier "<" [ value ] ">" | type-specifier "*" identifier | "void"
  ast::declaration declaration() {
    ast::declaration d;
    d.at = peek().at;
    if (accept("void")) {
      d.form = ast::shape::void_;
      d.type.kind = ast::base::void_;
      d.type.at = d.at;
      return d;
    }
    d.type = type_specifier(true);
    bool special = d.type.kind == ast::base::string || d.type.kind == ast::base::opaque;
    if (accept("*")) {
      if (special)
        fail(t_[i_ - 1], std::string("'") + (d.type.kind == ast::base::string ? "string" : "opaque") +
                             "' cannot be optional; declare a typedef first");
      d.form = ast::shape::optional;
    }
    const token &name = identifier("a name");
    d.name = name.text;
    d.at = name.at;
    if (d.form == ast::shape::optional) return d;
    if (accept("[")) {
      if (d.type.kind == ast::base::string) fail(t_[i_ - 1], "a string's length is given as <N>, not [N]");
      d.form = ast::shape::fixed_array;
      d.has_bound = true;
      *d.bound = value("an array's size");
      expect("]");
    } else if (accept("<")) {
      d.form = ast::shape::var_array;
      if (!is(">")) {
        d.has_bound = true;
        *d.bound = value("a bound");
      }
      expect(">");
    } else if (special) {
      fail(peek(), "'" + std::string(d.type.kind == ast::base::string ? "string" : "opaque") + "' needs " +
                       (d.type.kind == ast::base::string ? "<N> or <>" : "[N], <N> or <>") + " after '" + d.name + "'");
    }
    return d;
  }

  // type-specifier: [ "unsigned" ] "int" | [ "unsigned" ] "hyper" | "float" | "double"
  //   | "quadruple" | "bool" | enum-type-spec | struct-type-spec | union-type-spec | identifier
  // plus "unsigned" alone, [ "unsigned" ] ("char" | "short" | "long"), and
  // "struct"/"union"/"enum" identifier as a reference to that type.
  ast::type_spec type_specifier(bool allow_special) {
    ast::type_spec s;
    const token &t = peek();
    s.at = t.at;
    if (t.kind == token_kind::identifier) {
      s.kind = ast::base::named;
      s.name = take().text;
      return s;
    }
    if (t.kind != token_kind::keyword) fail(t, "expected a type before " + shown(t));
    const std::string_view word = take().text;
    if (word == "unsigned") {
      s.kind = ast::base::uint;
      if (accept("int"))
        s.kind = ast::base::uint;
      else if (accept("hyper"))
        s.kind = ast::base::uhyper;
      else if (accept("char"))
        s.kind = ast::base::uchar;
      else if (accept("short"))
        s.kind = ast::base::ushort;
      else if (accept("long"))
        s.kind = ast::base::ulong;
      return s;
    }
    struct word_base {
      const char *word;
      ast::base kind;
    };
    static const word_base simple[] = {
        {"int", ast::base::int_},       {"hyper", ast::base::hyper},         {"float", ast::base::float_},
        {"double", ast::base::double_}, {"quadruple", ast::base::quadruple}, {"bool", ast::base::bool_},
        {"char", ast::base::char_},     {"short", ast::base::short_},        {"long", ast::base::long_},
    };
    for (const word_base &w : simple)
      if (word == w.word) {
        s.kind = w.kind;
        return s;
      }
    if (allow_special && (word == "string" || word == "opaque")) {
      s.kind = word == "string" ? ast::base::string : ast::base::opaque;
      return s;
    }
    if (word == "enum" || word == "struct" || word == "union") {
      if (peek().kind == token_kind::identifier) {
        s.kind = ast::base::named;
        s.name = take().text;
        return s;
      }
      s.kind = word == "enum"     ? ast::base::inline_enum
               : word == "struct" ? ast::base::inline_struct
                                  : ast::base::inline_union;
      s.inline_ = std::make_shared<ast::definition>();
      s.inline_->at = s.at;
      s.inline_->is_inline = true;
      body_of(word, *s.inline_);
      return s;
    }
    fail(t_[i_ - 1], quoted(word) + " is not a type");
  }

  // program-def: "program" identifier "{" version-def version-def * "}" "=" constant ";"
  std::shared_ptr<ast::definition> program_def() {
    take();
    auto d = std::make_shared<ast::definition>();
    d->what = ast::kind::program;
    const token &name = identifier("a program's name");
    d->name = name.text;
    d->at = name.at;
    expect("{");
    do {
      let_go();
      d->versions.push_back(version_def());
    } while (is("version"));
    expect("}");
    expect("=");
    *d->number = value("a program number");
    expect(";");
    return d;
  }

  // version-def: "version" identifier "{" procedure-def procedure-def * "}" "=" constant ";"
  ast::version version_def() {
    if (!is("version")) fail(peek(), "expected 'version' before " + shown(peek()));
    take();
    ast::version v;
    const token &name = identifier("a version's name");
    v.name = name.text;
    v.at = name.at;
    expect("{");
    do {
      let_go();
      v.procedures.push_back(procedure_def());
    } while (!is("}") && peek().kind != token_kind::end);
    expect("}");
    expect("=");
    v.number = value("a version number");
    expect(";");
    return v;
  }

  // procedure-def: proc-return identifier "(" proc-firstarg ( "," argument ) * ")" "=" value ";"
  // proc-return: "void" | type-specifier;  proc-firstarg: "void" | argument
  // argument: type-specifier [ identifier ]   (the name as several toolkits write it)
  ast::procedure procedure_def() {
    ast::procedure p;
    p.result = procedure_type();
    const token &name = identifier("a procedure's name");
    p.name = name.text;
    p.at = name.at;
    expect("(");
    ast::type_spec first = procedure_type();
    if (first.kind != ast::base::void_) {
      p.args.push_back(first);
      p.arg_names.push_back(argument_name());
    }
    while (accept(",")) {
      if (first.kind == ast::base::void_) fail(t_[i_ - 1], "'void' must be the only argument");
      ast::type_spec next = procedure_type();
      if (next.kind == ast::base::void_)
        fail(next.at.file >= 0 ? t_[i_ - 1] : peek(), "'void' must be the only argument");
      p.args.push_back(next);
      p.arg_names.push_back(argument_name());
    }
    expect(")");
    expect("=");
    p.number = value("a procedure number");
    expect(";");
    return p;
  }

  // The name after an argument's type, if one is written.
  std::string argument_name() { return peek().kind == token_kind::identifier ? text_of(take()) : std::string(); }

  // A procedure's result or argument: void, a type, or a string of any length.
  ast::type_spec procedure_type() {
    if (is("void")) {
      ast::type_spec s;
      s.kind = ast::base::void_;
      s.at = take().at;
      return s;
    }
    // Tested up front, because type_specifier(true) would accept opaque just as it accepts string.
    if (is("opaque")) fail(peek(), "'opaque' needs a typedef to be an argument or result");
    ast::type_spec s = type_specifier(true);
    // Judged by the kind, not by the keyword: `struct NAME` is allowed here and comes back as a
    // named type.
    if (s.kind == ast::base::inline_enum || s.kind == ast::base::inline_struct || s.kind == ast::base::inline_union)
      fail(t_[i_ - 1], "a procedure's types must be named, not written in place");
    return s;
  }

  // value: constant | identifier;  constant: [ "-" ] decimal | hexadecimal | octal
  ast::value value(const char *what) {
    ast::value v;
    v.at = peek().at;
    bool minus = accept("-");
    const token &t = peek();
    if (t.kind == token_kind::identifier && !minus) {
      v.is_name = true;
      v.text = take().text;
      return v;
    }
    if (t.kind != token_kind::number) fail(t, std::string("expected ") + what + " before " + shown(t));
    std::optional<uint64_t> n = parse_unsigned(text_of(t));
    if (!n) fail(t, quoted(t.text) + " is not a number, or above 2^64 - 1");
    if (minus && *n > (uint64_t{1} << 63)) fail(t, "'-" + text_of(t) + "' is below -2^63");
    take();
    v.text = (minus ? "-" : "") + text_of(t);
    v.resolved = {minus, *n};
    return v;
  }

  token_window t_;
  diagnostics &diags_;
  size_t i_ = 0;
  // While set, peek() moves '%' lines to pending_ instead of returning them.
  bool in_definition_ = false;
  int nesting_ = 0;
  // In source order; emptied by flush() after each definition, whether it parsed or failed.
  std::vector<token> pending_;
};

} // namespace

ast::file parse(preprocessor &tokens, diagnostics &diags) { return parser(tokens, diags).whole_file(); }

} // namespace rpcgen
