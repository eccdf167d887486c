// Tokens of one file, one at a time. Comments vanish; a '%' that starts a
// line (after any blanks) makes a passthrough token of the rest of that
// line; a '#' that starts a line begins a directive for the preprocessor.
// Characters that belong to no token become 'unknown' tokens, so that text
// the preprocessor skips may hold anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.hpp"
#include "source.hpp"

namespace rpcgen {

enum class token_kind : uint8_t { identifier, keyword, number, string, punct, passthrough, unknown, end };

// A token's text is a slice of its file's text in the source set (or a
// literal of the compiler's own), so a token is only valid while the set is.
struct token {
  // a string's text as written, without its quotes; a passthrough's line
  // without the '%' and its end of line
  std::string_view text;
  position at;
  token_kind kind = token_kind::end;
  bool line_start = false; // first token of its line
};

// True for the words of the interface language, and for char, short and
// long, which rpcgen's dialect adds.
bool is_keyword(std::string_view word);

// A token's text in single quotes, for messages.
std::string quoted(std::string_view text);

class lexer {
public:
  // diags null: the file's faults are not reported (they were already).
  lexer(const source_set &sources, int32_t file, diagnostics *diags);

  // The next token; at the end of the file an end token, and again after
  // it. Unterminated comments and strings are reported.
  token next();

private:
  token make(token_kind kind, size_t begin, size_t end);

  std::string_view t_;
  int32_t file_;
  diagnostics *diags_;
  size_t i_ = 0;
  bool line_start_ = true;
};

// Every token of a file, ending with an end token.
std::vector<token> tokenize(const source_set &sources, int32_t file, diagnostics &diags);

} // namespace rpcgen
