/*
 * Cuts the text of one file into tokens in a single pass from left to right. Each branch of the
 * loop in tokenize recognizes one kind of text by its first characters, moves the index past it
 * and pushes a token if there is one. The flag line_start is shared by all branches: newlines set
 * it and push clears it, which is how a '%' that begins a line is told from the operator.
 */
#include "lexer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace rpcgen {

namespace {

// The size is part of the type: raise it with the list, or a longer list does not compile. A size
// larger than the list would leave empty entries, and the empty word would count as a keyword.
constexpr std::array<std::string_view, 23> keywords = {
    "bool",   "case",   "char",    "const",  "default",  "double",    "enum",  "float",
    "hyper",  "int",    "long",    "opaque", "program",  "quadruple", "short", "string",
    "struct", "switch", "typedef", "union",  "unsigned", "version",   "void"};

// Longest first, so that "<<" wins over "<".
constexpr std::array<std::string_view, 8> two_char_puncts = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
constexpr std::string_view one_char_puncts = "{}()[]<>;:,=*+-/%!~&|^?#";

// Plain range tests do not depend on the locale and, unlike isalpha, are defined for negative char
// values.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

} // namespace

bool is_keyword(const std::string &word) { return std::find(keywords.begin(), keywords.end(), word) != keywords.end(); }

std::vector<token> tokenize(const source_set &sources, int32_t file, diagnostics &diags) {
  const std::string &t = sources.text(file);
  std::vector<token> out;
  size_t i = 0, n = t.size();
  bool line_start = true;
  auto at = [file](size_t offset) { return position{file, static_cast<uint32_t>(offset)}; };
  auto push = [&](token_kind kind, std::string text, size_t offset) {
    // The flag is copied into the token before it is cleared, so only the first token of a line
    // carries it.
    out.push_back({kind, std::move(text), at(offset), line_start});
    line_start = false;
  };
  while (i < n) {
    char c = t[i];
    if (c == '\n') {
      line_start = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      size_t close = t.find("*/", i + 2);
      if (close == std::string::npos) {
        diags.error(at(i), "comment without an end");
        // The rest of the file is inside the open comment, so scanning stops; the end token is
        // still added below.
        break;
      }
      // a comment is a blank: a line it ends on may still start a directive
      if (t.find('\n', i) < close) line_start = true;
      i = close + 2;
    } else if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && t[i] != '\n') ++i;
    } else if (c == '\\' && i + 1 < n && (t[i + 1] == '\n' || (t[i + 1] == '\r' && i + 2 < n && t[i + 2] == '\n'))) {
      // line_start is left alone, so tokens after the break still belong to the line before it.
      i += t[i + 1] == '\n' ? 2 : 3; // a continued line
    } else if (c == '%' && line_start) {
      // a line that ends with a backslash goes on, as the C it holds does
      size_t end = t.find('\n', i);
      while (end != std::string::npos && end > i &&
             (t[end - 1] == '\\' || (t[end - 1] == '\r' && end > i + 1 && t[end - 2] == '\\')))
        end = t.find('\n', end + 1);
      if (end == std::string::npos) end = n;
      std::string text = t.substr(i + 1, end - i - 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      push(token_kind::passthrough, std::move(text), i);
      // Stops on the newline itself, so that the next round sets line_start again.
      i = end;
    } else if (ident_start(c)) {
      size_t b = i;
      while (i < n && ident_char(t[i])) ++i;
      std::string word = t.substr(b, i - b);
      token_kind kind = is_keyword(word) ? token_kind::keyword : token_kind::identifier;
      push(kind, std::move(word), b);
    } else if (c >= '0' && c <= '9') {
      size_t b = i;
      while (i < n && ident_char(t[i])) ++i;
      // Letters are taken along, so 0x1F is one token, and so is 12ab; digits are not checked
      // here. A sign is a token of its own.
      push(token_kind::number, t.substr(b, i - b), b);
    } else if (c == '"') {
      size_t b = i++;
      std::string text;
      while (i < n && t[i] != '"' && t[i] != '\n') {
        // The character after a backslash is taken with it, so \" does not end the string.
        if (t[i] == '\\' && i + 1 < n && t[i + 1] != '\n') text += t[i++]; // escapes stay as written
        text += t[i++];
      }
      if (i >= n || t[i] != '"') {
        diags.error(at(b), "string without an end");
        push(token_kind::unknown, "\"", b);
        continue;
      }
      ++i;
      push(token_kind::string, std::move(text), b);
    } else {
      std::string_view rest(t.data() + i, n - i);
      // substr clips at the end of the text, so a '<' as the last character matches no pair and
      // falls through to the single characters.
      auto two = std::find_if(two_char_puncts.begin(), two_char_puncts.end(),
                              [&](std::string_view p) { return rest.substr(0, 2) == p; });
      if (two != two_char_puncts.end()) {
        push(token_kind::punct, std::string(*two), i);
        i += 2;
      } else {
        push(one_char_puncts.find(c) != std::string_view::npos ? token_kind::punct : token_kind::unknown,
             std::string(1, c), i);
        ++i;
      }
    }
  }
  // The end token counts as the start of a line, even when the file lacks a final newline.
  out.push_back({token_kind::end, "", at(n), true});
  return out;
}

} // namespace rpcgen
