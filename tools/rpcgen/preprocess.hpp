// The preprocessor, on tokens: #include, object-like #define and #undef,
// #if/#ifdef/#ifndef/#elif/#else/#endif with defined and integer
// expressions, #error. Passthrough lines of the active text are kept as
// tokens. Expanded tokens keep the position of the name they replace.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "lexer.hpp"
#include "source.hpp"

namespace rpcgen {

// Reads a file for #include: true and its text, or false when it cannot be
// read. The front end itself opens nothing.
using file_reader = std::function<bool(const std::string &path, std::string *text)>;

struct preprocess_options {
  std::vector<std::pair<std::string, std::string>> defines; // name, value ("1" for -D NAME)
  std::vector<std::string> include_dirs;                    // searched after the including file's folder
  file_reader read;                                         // may be empty: every #include fails
};

// The active tokens of the file and of what it includes, ending with one
// end token.
std::vector<token> preprocess(source_set &sources, int32_t file, const preprocess_options &options, diagnostics &diags);

} // namespace rpcgen
