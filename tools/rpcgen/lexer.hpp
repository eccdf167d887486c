// Tokens of one file. Comments vanish; a '%' that starts a line (after any
// blanks) makes a passthrough token of the rest of that line; a '#' that
// starts a line begins a directive for the preprocessor. Characters that
// belong to no token become 'unknown' tokens, so that text the
// preprocessor skips may hold anything.
#pragma once

#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "source.hpp"

namespace rpcgen {

enum class token_kind { identifier, keyword, number, string, punct, passthrough, unknown, end };

struct token {
  token_kind kind = token_kind::end;
  std::string text; // a string's text as written, without its quotes; a passthrough's line without the '%'
  position at;
  bool line_start = false; // first token of its line
};

// True for the words of the interface language, and for char, short and
// long, which rpcgen's dialect adds.
bool is_keyword(const std::string &word);

// The tokens of a file, ending with an end token. Unterminated comments and
// strings are reported.
std::vector<token> tokenize(const source_set &sources, int32_t file, diagnostics &diags);

} // namespace rpcgen
