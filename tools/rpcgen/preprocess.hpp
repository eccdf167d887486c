// The preprocessor, on tokens: #include, object-like #define and #undef,
// #if/#ifdef/#ifndef/#elif/#else/#endif with defined and integer
// expressions, #error. Passthrough lines of the active text are kept as
// tokens. Expanded tokens keep the position of the name they replace.
//
// Hostile input meets bounds, each reported as an error: includes nested 64
// deep or 4,096 in all, max_source_bytes of text in all, macros expanding
// inside each other 1,000 deep, and 4,000,000 tokens made by expansion.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "lexer.hpp"
#include "source.hpp"

namespace rpcgen {

// Reads a file of at most limit bytes for #include: true and its text, or
// false when it is not there (*why empty) or cannot be read (*why says why:
// the preprocessor reports it and looks no further). The front end itself
// opens nothing; read_regular_file is the reader of the command.
using file_reader = std::function<bool(const std::string &path, size_t limit, std::string *text, std::string *why)>;

struct preprocess_options {
  std::vector<std::pair<std::string, std::string>> defines; // name, value ("1" for -D NAME)
  std::vector<std::string> include_dirs;                    // searched after the including file's folder
  file_reader read;                                         // may be empty: every #include fails
};

// The active tokens of the file and of what it includes, ending with one
// end token.
std::vector<token> preprocess(source_set &sources, int32_t file, const preprocess_options &options, diagnostics &diags);

} // namespace rpcgen
