/*
 * Cuts a file's text into tokens on demand, each a slice of that text with its offset. next()
 * moves i_ forward over blanks and comments and picks a branch by the first character it meets.
 * line_start_ lives on between calls and says whether the current line has had a token yet, which
 * decides if a '%' begins a passthrough. After a fault lexing goes on, and tokenize simply runs
 * next() up to the end token.
 */
#include "lexer.hpp"

#include <algorithm>
#include <array>

namespace rpcgen {

namespace {

// is_keyword rejects words by length and first letter before it looks here, so a new keyword
// outside those limits needs that test widened too.
constexpr std::array<std::string_view, 23> keywords = {
    "bool",   "case",   "char",    "const",  "default",  "double",    "enum",  "float",
    "hyper",  "int",    "long",    "opaque", "program",  "quadruple", "short", "string",
    "struct", "switch", "typedef", "union",  "unsigned", "version",   "void"};

// Longest first, so that "<<" wins over "<".
constexpr std::array<std::string_view, 8> two_char_puncts = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
constexpr std::string_view one_char_puncts = "{}()[]<>;:,=*+-/%!~&|^?#";

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

} // namespace

bool is_keyword(std::string_view word) {
  // every keyword is lower case, from 3 to 9 letters: most names stop here
  if (word.size() < 3 || word.size() > 9 || word[0] < 'b' || word[0] > 'v') return false;
  return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

lexer::lexer(const source_set &sources, int32_t file, diagnostics *diags)
    : t_(sources.text(file)), file_(file), diags_(diags) {}

token lexer::make(token_kind kind, size_t begin, size_t end) {
  // Reads line_start_ before the next line clears it, so make must be called once per token, in
  // the order of the text.
  token t{t_.substr(begin, end - begin), {file_, static_cast<uint32_t>(begin)}, kind, line_start_};
  line_start_ = false;
  return t;
}

token lexer::next() {
  const std::string_view t = t_;
  const size_t n = t.size();
  // A reference, so that every step forward is kept for the next call.
  size_t &i = i_;
  auto report = [&](size_t at, const char *text) {
    if (diags_) diags_->error({file_, static_cast<uint32_t>(at)}, text);
  };
  while (i < n) {
    char c = t[i];
    if (c == '\n') {
      line_start_ = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      size_t close = t.find("*/", i + 2);
      if (close == std::string_view::npos) {
        report(i, "comment without an end");
        i = n;
        break;
      }
      // a comment is a blank: a line it ends on may still start a directive
      if (t.find('\n', i) < close) line_start_ = true;
      i = close + 2;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && t[i] != '\n') ++i;
    } else if (c == '\\' && i + 1 < n && (t[i + 1] == '\n' || (t[i + 1] == '\r' && i + 2 < n && t[i + 2] == '\n'))) {
      // line_start_ stays as it was: after a token, a '%' on the continued line is an operator,
      // not a passthrough.
      i += t[i + 1] == '\n' ? 2 : 3; // a continued line
    } else if (c == '%' && line_start_) {
      // a line that ends with a backslash goes on, as the C it holds does
      size_t end = t.find('\n', i);
      // Moves on to the next newline while a backslash, or a backslash and a carriage return,
      // stands before this one. The joined lines stay in one token, backslashes and inner newlines
      // included.
      while (end != std::string_view::npos && end > i &&
             (t[end - 1] == '\\' || (t[end - 1] == '\r' && end > i + 1 && t[end - 2] == '\\')))
        end = t.find('\n', end + 1);
      if (end == std::string_view::npos) end = n;
      size_t stop = end > i + 1 && t[end - 1] == '\r' ? end - 1 : end;
      token p = make(token_kind::passthrough, i + 1, stop);
      // The text begins after the '%', but the position points at it.
      p.at.offset = static_cast<uint32_t>(i);
      // Stops on the newline, not past it, so that the next call sees it and sets line_start_
      // again.
      i = end;
      return p;
    } else if (ident_start(c)) {
      size_t b = i;
      while (i < n && ident_char(t[i])) ++i;
      return make(is_keyword(t.substr(b, i - b)) ? token_kind::keyword : token_kind::identifier, b, i);
    } else if (c >= '0' && c <= '9') {
      size_t b = i;
      while (i < n && ident_char(t[i])) ++i;
      // Letters are taken along, so 0x1F is one token and so is 12ab; whether it is a valid number
      // is not decided here.
      return make(token_kind::number, b, i);
    } else if (c == '"') {
      // In the loop below a backslash takes the next character with it, so \" does not end the
      // string; a newline does, even after a backslash.
      size_t b = i++;
      while (i < n && t[i] != '"' && t[i] != '\n') i += t[i] == '\\' && i + 1 < n && t[i + 1] != '\n' ? 2 : 1;
      if (i >= n || t[i] != '"') {
        report(b, "string without an end");
        // The token is only the opening quote, but i is already at the end of the line, so the
        // rest of the line gives no tokens.
        return make(token_kind::unknown, b, b + 1);
      }
      ++i;
      token s = make(token_kind::string, b + 1, i - 1); // escapes stay as written
      s.at.offset = static_cast<uint32_t>(b);
      return s;
    } else {
      // At the last character this slice has length one, hence the size test. "<<=" gives "<<" and
      // then "=".
      std::string_view rest = t.substr(i, 2);
      bool two =
          rest.size() == 2 && std::find(two_char_puncts.begin(), two_char_puncts.end(), rest) != two_char_puncts.end();
      size_t b = i;
      i += two ? 2 : 1;
      return make(two || one_char_puncts.find(c) != std::string_view::npos ? token_kind::punct : token_kind::unknown, b,
                  i);
    }
  }
  // i_ stays at the end, so further calls come here again.
  token e{std::string_view(), {file_, static_cast<uint32_t>(n)}, token_kind::end, true};
  return e;
}

std::vector<token> tokenize(const source_set &sources, int32_t file, diagnostics &diags) {
  lexer lex(sources, file, &diags);
  std::vector<token> out;
  do out.push_back(lex.next());
  while (out.back().kind != token_kind::end);
  return out;
}

// Appended, not concatenated: GCC 12 at -O3 takes a string inserted at the
// front of another for an overlapping copy (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q += text;
  q += '\'';
  return q;
}

} // namespace rpcgen
