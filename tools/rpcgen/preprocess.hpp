// The preprocessor, on tokens: #include, object-like #define and #undef,
// #if/#ifdef/#ifndef/#elif/#else/#endif with defined and integer
// expressions, #error. Passthrough lines of the active text are kept as
// tokens. Expanded tokens keep the position of the name they replace.
// It hands out one token at a time: what it holds is the files open for
// reading, the macros, and the expansion of one use.
//
// Hostile input meets bounds, each reported as an error: includes nested 64
// deep or 4,096 in all, max_source_bytes of text in all, macros expanding
// inside each other 1,000 deep, and 4,000,000 tokens made by expansion.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// The active tokens of a file and of what it includes, then an end token
// (at the end of the file), again at each call after it. The tokens are
// slices of the texts in sources, which must outlive them.
class preprocessor {
public:
  preprocessor(source_set &sources, int32_t file, const preprocess_options &options, diagnostics &diags);

  token next();

private:
  struct conditional {
    bool parent_active;
    bool taken; // a branch was active already
    bool active;
    bool seen_else;
    position at;
  };
  struct open_file {
    int32_t id;
    lexer lex;
    token ahead; // the file's next token, not yet looked at
    std::vector<conditional> stack;
  };
  struct macro {
    std::vector<token> body;
    bool expanding = false; // being expanded: a use inside stays a name
  };

  void open(int32_t file);
  macro *find(const token &t);
  void expand(const token &name, position use, size_t depth, std::vector<token> &into);
  void directive(const token &hash, const std::vector<token> &line, open_file &in);
  bool condition(const std::vector<token> &line, const token &d);
  void include(const token &d, const std::vector<token> &line, int32_t file);
  static std::string rest_of(const std::vector<token> &line);

  source_set &sources_;
  const preprocess_options &options_;
  diagnostics &diags_;
  std::map<std::string, macro, std::less<>> macros_;
  std::deque<open_file> files_; // the include stack, the file being read last
  token end_;
  std::vector<token> line_;     // the directive being read
  std::vector<token> expanded_; // what the last use of a macro gave, handed out from queued_
  size_t queued_ = 0;
  size_t expanded_count_ = 0;
  size_t inclusions_ = 0;
  bool too_deep_ = false;
  bool includes_refused_ = false;
};

} // namespace rpcgen
