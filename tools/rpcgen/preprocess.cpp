/*
 * Turns a file and what it includes into one stream of tokens, with directives carried out and
 * macros replaced. next() reads from the file on top of files_, hands lines that begin with '#' to
 * directive(), and leaves a macro's expansion in expanded_, which later calls drain before reading
 * on. An #include pushes a file, and when that ends, reading resumes where the includer stopped.
 * Macros are shared by all files, while open conditionals belong to the file that opened them. For
 * #if and #elif, condition() settles 'defined' and macros before the expression class computes a
 * value.
 */
#include "preprocess.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "number.hpp"

namespace rpcgen {

namespace {

constexpr int max_include_depth = 64;
// A file that includes itself twice would otherwise double at each level.
constexpr size_t max_inclusions = 4096;
// Each level of a macro expanding into the next is a frame of expand().
constexpr size_t max_expansion_depth = 1000;
// Expansion is bounded so that a file of doubling definitions cannot make
// the compiler eat all memory.
constexpr size_t max_expanded_tokens = 4'000'000;

// Keywords count as words, so a macro may bear the name of a keyword of the interface language.
bool is_word(const token &t) { return t.kind == token_kind::identifier || t.kind == token_kind::keyword; }
bool is_punct(const token &t, const char *p) { return t.kind == token_kind::punct && t.text == p; }

// An integer expression of #if, on the tokens left once 'defined' and the
// macros are dealt with. Arithmetic wraps, as no program depends on more.
class expression {
public:
  // Keeps a reference to the tokens, which must outlive the object. They must not be empty either
  // where an error falls back on t_.back(); condition() sees to that.
  expression(const std::vector<token> &tokens, diagnostics &diags) : t_(tokens), diags_(diags) {}

  bool value(int64_t *result) {
    *result = conditional();
    if (!failed_ && i_ < t_.size()) fail(t_[i_], "unexpected " + quoted(t_[i_].text) + " in #if");
    return !failed_;
  }

private:
  const token *peek() const { return i_ < t_.size() ? &t_[i_] : nullptr; }
  bool take(const char *p) {
    if (i_ < t_.size() && is_punct(t_[i_], p)) {
      ++i_;
      return true;
    }
    return false;
  }
  // Reports the first error alone. Once failed_ is set, binary() stops taking operators, so the
  // recursion unwinds and value() answers false whatever number came out.
  void fail(const token &at, std::string text) {
    if (!failed_) diags_.error(at.at, std::move(text));
    failed_ = true;
  }
  static int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }

  // The arms recurse into conditional(), which makes ?: group to the right: 0 ? 1 : 0 ? 2 : 3
  // gives 3.
  int64_t conditional() {
    int64_t c = binary(0);
    if (!take("?")) return c;
    int64_t a = conditional();
    if (!take(":")) {
      fail(peek() ? *peek() : t_.back(), "expected ':' in #if");
      return 0;
    }
    int64_t b = conditional();
    return c ? a : b;
  }

  // Levels from the loosest: || && | ^ & (== !=) (< > <= >=) (<< >>) (+ -) (* / %)
  int64_t binary(int level) {
    static const std::vector<std::vector<std::string>> levels = {
        {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    // One recursion per level, ten in all, with unary() below the tightest. The right operand is
    // read one level up, so equal operators group to the left: 10 - 4 - 3 is 6 - 3, and 1 + 2 * 3
    // reads 2 * 3 whole before adding.
    if (level == static_cast<int>(levels.size())) return unary();
    int64_t left = binary(level + 1);
    for (;;) {
      const token *op = peek();
      if (failed_ || !op || op->kind != token_kind::punct) return left;
      const auto &ops = levels[level];
      if (std::find(ops.begin(), ops.end(), op->text) == ops.end()) return left;
      ++i_;
      int64_t right = binary(level + 1);
      const std::string_view o = op->text;
      // Unsigned copies, since overflow of signed values would be undefined behaviour in C++.
      uint64_t l = static_cast<uint64_t>(left), r = static_cast<uint64_t>(right);
      // Shift counts are taken modulo 64, so 1 << 65 gives 2. Once '*' is ruled out, what is left
      // of the chain is '/' or '%', hence the tests for a zero or -1 divisor at its end.
      if (o == "||")
        left = left || right;
      else if (o == "&&")
        left = left && right;
      else if (o == "|")
        left = wrap(l | r);
      else if (o == "^")
        left = wrap(l ^ r);
      else if (o == "&")
        left = wrap(l & r);
      else if (o == "==")
        left = left == right;
      else if (o == "!=")
        left = left != right;
      else if (o == "<")
        left = left < right;
      else if (o == ">")
        left = left > right;
      else if (o == "<=")
        left = left <= right;
      else if (o == ">=")
        left = left >= right;
      else if (o == "<<")
        left = wrap(l << (r & 63));
      else if (o == ">>")
        left = left >> (r & 63);
      else if (o == "+")
        left = wrap(l + r);
      else if (o == "-")
        left = wrap(l - r);
      else if (o == "*")
        left = wrap(l * r);
      else if (right == 0) {
        fail(*op, "division by zero in #if");
        return 0;
      } else if (right == -1) {
        left = o == "/" ? wrap(0 - l) : 0; // INT64_MIN / -1 would trap
      } else {
        left = o == "/" ? left / right : left % right;
      }
    }
  }

  // Parentheses and prefix operators nest through here, so depth_ measures them. It goes down
  // again on the way out: a long flat sum stays shallow. The error path leaves it raised, which no
  // longer matters as the evaluation has failed.
  int64_t unary() {
    // deep nesting could exhaust the stack: no real condition comes near this
    if (++depth_ > 256) {
      fail(*peek_or_last(), "#if expression nested too deeply");
      return 0;
    }
    int64_t v = operand();
    --depth_;
    return v;
  }

  const token *peek_or_last() const { return peek() ? peek() : &t_.back(); }

  int64_t operand() {
    const token *t = peek();
    if (!t) {
      fail(t_.empty() ? token{} : t_.back(), "#if expression ends too early");
      return 0;
    }
    // Taken before the cases are told apart; t still points into t_, which does not change.
    ++i_;
    if (is_punct(*t, "(")) {
      int64_t v = conditional();
      if (!take(")")) fail(peek() ? *peek() : *t, "expected ')' in #if");
      return v;
    }
    if (is_punct(*t, "!")) return !unary();
    if (is_punct(*t, "~")) return ~unary();
    if (is_punct(*t, "-")) return wrap(0 - static_cast<uint64_t>(unary()));
    if (is_punct(*t, "+")) return unary();
    if (t->kind == token_kind::number) {
      // C allows u and l suffixes here
      std::string digits(t->text);
      while (!digits.empty() && std::string("uUlL").find(digits.back()) != std::string::npos) digits.pop_back();
      // A value above INT64_MAX wraps to a negative one, as all arithmetic here is signed 64-bit.
      std::optional<uint64_t> v = parse_unsigned(digits);
      if (!v) fail(*t, quoted(t->text) + " is not a number");
      return v ? wrap(*v) : 0;
    }
    if (is_word(*t)) return 0; // a name that no macro defines
    fail(*t, "unexpected " + quoted(t->text) + " in #if");
    return 0;
  }

  const std::vector<token> &t_;
  diagnostics &diags_;
  size_t i_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

} // namespace

// Each define's value becomes a source of its own, because the macro's tokens are slices of text
// that has to stay alive. A name given twice keeps the last value.
preprocessor::preprocessor(source_set &sources, int32_t file, const preprocess_options &options, diagnostics &diags)
    : sources_(sources), options_(options), diags_(diags) {
  for (const auto &[name, value] : options_.defines) {
    std::vector<token> body = tokenize(sources_, sources_.add("<command line>", value), diags_);
    // Drops the end token, which would otherwise come out in the middle of an expansion.
    body.pop_back();
    macros_[name].body = std::move(body);
  }
  // Placed at the end of the main file, so an error about a premature end points there even if the
  // last text came from an include.
  end_ = {std::string_view(), {file, static_cast<uint32_t>(sources_.text(file).size())}, token_kind::end, true};
  open(file);
}

// A file's faults of lexing are reported as it is opened, before what its
// directives report: a first pass of the lexer finds them.
void preprocessor::open(int32_t file) {
  lexer scan(sources_, file, &diags_);
  while (scan.next().kind != token_kind::end) {
  }
  // The second lexer gets no diagnostics, or the faults found by the scan would be reported twice.
  lexer lex(sources_, file, nullptr);
  token first = lex.next();
  // files_ is a deque, so this push leaves references to the files below valid; next() and
  // directive() hold one while an include is opened.
  files_.push_back({file, lex, first, {}});
}

preprocessor::macro *preprocessor::find(const token &t) {
  if (!is_word(t)) return nullptr;
  auto it = macros_.find(t.text);
  return it == macros_.end() ? nullptr : &it->second;
}

token preprocessor::next() {
  for (;;) {
    // These tokens are already fully expanded and are not looked up again. A macro's own name left
    // in its expansion would otherwise be replaced without end.
    if (queued_ < expanded_.size()) return expanded_[queued_++];
    if (files_.empty()) return end_;
    open_file &f = files_.back();
    const token t = f.ahead;
    if (t.kind == token_kind::end) {
      // An #if has to be closed in the file that holds it, so whatever is left on this file's
      // stack is an error.
      for (const conditional &c : f.stack) diags_.error(c.at, "#if without #endif");
      files_.pop_back();
      continue;
    }
    // Moves on before anything is acted on, so that an include opened below finds this file ready
    // to resume at the token after the directive.
    f.ahead = f.lex.next();
    if (t.line_start && is_punct(t, "#")) {
      line_.clear();
      while (!f.ahead.line_start && f.ahead.kind != token_kind::end) {
        line_.push_back(f.ahead);
        f.ahead = f.lex.next();
      }
      directive(t, line_, f);
      continue;
    }
    // Comes after the test for directives: inside a skipped group the #else or #endif that ends it
    // must still be seen.
    if (!f.stack.empty() && !f.stack.back().active) continue;
    if (find(t)) {
      // The previous expansion has been handed out in full by now, so the buffer can be reused. A
      // macro with an empty body adds nothing and the loop reads on.
      expanded_.clear();
      queued_ = 0;
      expand(t, t.at, 0, expanded_);
      continue;
    }
    return t;
  }
}

// Replaces a use of a macro by its body, expanded in turn; every token
// takes the use's position. A macro is not expanded inside itself.
void preprocessor::expand(const token &name, position use, size_t depth, std::vector<token> &into) {
  // The caller must have checked that find(name) is not null.
  macro &m = *find(name);
  // With A defined as B and B as A, a use of A expands B, meets A again while it is being
  // expanded, and yields the plain name A.
  if (m.expanding) {
    into.push_back(name);
    into.back().at = use;
    return;
  }
  if (depth >= max_expansion_depth) {
    if (!too_deep_) diags_.error(use, "macro expansion nested too deeply");
    too_deep_ = true;
    return;
  }
  m.expanding = true;
  for (const token &b : m.body) {
    // Counts over the whole run, not per use. With 22 definitions that each use the one before
    // twice, the last stands for 4,194,304 tokens, past the bound. The count keeps rising
    // afterwards, so the equality below holds once and gives one error.
    if (++expanded_count_ > max_expanded_tokens) {
      if (expanded_count_ == max_expanded_tokens + 1) diags_.error(use, "macro expansion too large");
      break;
    }
    if (find(b)) {
      expand(b, use, depth + 1, into);
    } else {
      into.push_back(b);
      into.back().at = use;
      into.back().line_start = false;
    }
  }
  // Reached after the break as well; a macro left marked would never be expanded again.
  m.expanding = false;
}

// in: the file the directive is in (opening an include leaves it where it is)
void preprocessor::directive(const token &hash, const std::vector<token> &line, open_file &in) {
  if (line.empty()) return; // the null directive
  std::vector<conditional> &stack = in.stack;
  const bool active = stack.empty() || stack.back().active;
  const token &d = line[0];
  const std::string name(d.text);
  if (name == "if" || name == "ifdef" || name == "ifndef") {
    bool value = false;
    if (active) {
      if (name == "if") {
        value = condition(line, d);
      } else if (line.size() < 2 || !is_word(line[1])) {
        diags_.error(d.at, "#" + name + " needs a name");
      } else {
        // True when being defined and being asked for agree: an undefined name under #ifndef
        // compares false with false.
        value = (macros_.find(line[1].text) != macros_.end()) == (name == "ifdef");
      }
    }
    // Pushed in a skipped group too, and after a faulty condition, so that the matching #endif has
    // something to pop.
    stack.push_back({active, value, active && value, false, hash.at});
    return;
  }
  if (name == "elif" || name == "else" || name == "endif") {
    if (stack.empty()) {
      diags_.error(d.at, "#" + name + " without #if");
      return;
    }
    conditional &c = stack.back();
    if (name == "endif") {
      stack.pop_back();
      return;
    }
    if (c.seen_else) {
      diags_.error(d.at, "#" + name + " after #else");
      return;
    }
    if (name == "else") {
      c.seen_else = true;
      c.active = c.parent_active && !c.taken;
    } else {
      // The condition is evaluated only if this branch could still be chosen. For #if 0, #elif 1,
      // #else: the #elif becomes active and sets taken, which then keeps the #else out.
      c.active = c.parent_active && !c.taken && condition(line, d);
    }
    c.taken = c.taken || c.active;
    return;
  }
  // From here on directives in skipped groups have no effect, not even an #error or an unknown
  // name.
  if (!active) return;
  if (name == "define") {
    if (line.size() < 2 || !is_word(line[1])) {
      diags_.error(d.at, "#define needs a name");
      return;
    }
    const token &m = line[1];
    if (m.text == "defined") {
      diags_.error(m.at, "'defined' cannot be defined");
      return;
    }
    // The parenthesis must touch the name: '#define F(x)' is refused, while '#define F (x)'
    // defines F as the tokens (x).
    if (line.size() > 2 && is_punct(line[2], "(") && line[2].at.offset == m.at.offset + m.text.size()) {
      diags_.error(m.at, "function-like macros are not supported");
      return;
    }
    // The tokens are copied, as line is a buffer that the next directive overwrites. A
    // redefinition replaces the old body without a message.
    macros_[std::string(m.text)].body.assign(line.begin() + 2, line.end());
  } else if (name == "undef") {
    if (line.size() < 2 || !is_word(line[1])) {
      diags_.error(d.at, "#undef needs a name");
    } else if (auto it = macros_.find(line[1].text); it != macros_.end()) {
      macros_.erase(it);
    }
  } else if (name == "include") {
    include(d, line, in.id);
  } else if (name == "error") {
    diags_.error(d.at, "#error" + rest_of(line));
  } else if (name == "warning") {
    diags_.warning(d.at, "#warning" + rest_of(line));
  } else if (name == "pragma" || name == "ident" || name == "line" || d.kind == token_kind::number) {
    // nothing to do: positions stay those of the file itself
  } else {
    diags_.error(d.at, "unknown directive #" + name);
  }
}

// Names after 'defined' are looked up here rather than expanded, or their bodies would take their
// place. With B defined as 3, 'defined(B) && B > 2' becomes '1 && 3 > 2'.
bool preprocessor::condition(const std::vector<token> &line, const token &d) {
  std::vector<token> e;
  for (size_t i = 1; i < line.size(); ++i) {
    const token &t = line[i];
    if (t.text == "defined" && t.kind == token_kind::identifier) {
      bool paren = i + 1 < line.size() && is_punct(line[i + 1], "(");
      size_t n = i + (paren ? 2 : 1);
      if (n >= line.size() || !is_word(line[n]) || (paren && (n + 1 >= line.size() || !is_punct(line[n + 1], ")")))) {
        diags_.error(t.at, "'defined' needs a name");
        return false;
      }
      e.push_back({macros_.find(line[n].text) != macros_.end() ? "1" : "0", t.at, token_kind::number, false});
      // Leaves i on the last token used; the loop steps past it.
      i = n + (paren ? 1 : 0);
    } else if (find(t)) {
      expand(t, t.at, 0, e);
    } else {
      e.push_back(t);
    }
  }
  // Also the case of macros that expand to nothing.
  if (e.empty()) {
    diags_.error(d.at, "#" + std::string(d.text) + " needs an expression");
    return false;
  }
  int64_t v = 0;
  return expression(e, diags_).value(&v) && v != 0;
}

void preprocessor::include(const token &d, const std::vector<token> &line, int32_t file) {
  std::string name;
  bool quoted = line.size() == 2 && line[1].kind == token_kind::string;
  if (quoted) {
    name = line[1].text;
  } else if (line.size() >= 3 && is_punct(line[1], "<") && is_punct(line.back(), ">")) {
    // The pieces are joined without the spaces that stood between them.
    for (size_t i = 2; i + 1 < line.size(); ++i) name += line[i].text;
  } else {
    diags_.error(d.at, "#include needs \"file\" or <file>");
    return;
  }
  // Past a bound, one error says why and the rest of the includes are
  // left out: each would only repeat it.
  if (includes_refused_) return;
  // files_ counts the main file too, so 64 includes may be open above it and the 65th is refused.
  if (files_.size() > static_cast<size_t>(max_include_depth)) {
    diags_.error(d.at, "#include nested too deeply");
    includes_refused_ = true;
    return;
  }
  std::vector<std::string> candidates;
  bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
  if (absolute) {
    candidates.push_back(name);
  } else {
    if (quoted) {
      // A quoted name is tried first beside the including file: from 'a/b.x', 'c.x' becomes
      // 'a/c.x'. A name in angle brackets goes straight to the include directories.
      const std::string &from = sources_.name(file);
      size_t slash = from.find_last_of("/\\");
      candidates.push_back(slash == std::string::npos ? name : from.substr(0, slash + 1) + name);
    }
    for (const std::string &dir : options_.include_dirs)
      candidates.push_back(dir.empty() ? name : dir + (dir.back() == '/' || dir.back() == '\\' ? "" : "/") + name);
  }
  // Counted before the search, so includes that are not found use up the bound too.
  if (++inclusions_ > max_inclusions) {
    // appended, not prefixed: GCC 12 at -O3 takes a string inserted at
    // the front for an overlapping copy
    std::string text("more than ");
    text += std::to_string(max_inclusions);
    text += " inclusions";
    diags_.error(d.at, std::move(text));
    includes_refused_ = true;
    return;
  }
  // Compared first because the subtraction is unsigned and would wrap to a huge allowance.
  const size_t room = sources_.text_bytes() < max_source_bytes ? max_source_bytes - sources_.text_bytes() : 0;
  std::string text, why;
  for (const std::string &path : candidates) {
    if (options_.read && options_.read(path, room, &text, &why)) {
      open(sources_.add(path, std::move(text)));
      return;
    }
    // An empty why means not there, so the next candidate is tried. A file that exists but can't
    // be read ends the search, rather than letting one of the same name further on take its place.
    if (!why.empty()) {
      diags_.error(line[1].at, "cannot read include file '" + name + "': " + why);
      return;
    }
  }
  diags_.error(line[1].at, "cannot find include file '" + name + "'");
}

std::string preprocessor::rest_of(const std::vector<token> &line) {
  std::string text;
  for (size_t i = 1; i < line.size(); ++i) {
    text += ' ';
    text += line[i].text;
  }
  return text;
}

} // namespace rpcgen
