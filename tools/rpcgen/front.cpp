#include "front.hpp"

#include "parser.hpp"

namespace rpcgen {

std::optional<model::file> compile(source_set &sources, int32_t file, const preprocess_options &options,
                                   const model::naming *names, diagnostics &diags,
                                   const std::vector<std::string> &included) {
  ast::file tree;
  {
    // The parser reads as the preprocessor goes; what it reports comes after
    // everything the preprocessor does, as if the whole file were
    // preprocessed first.
    preprocessor tokens(sources, file, options, diags);
    diagnostics syntax;
    tree = parse(tokens, syntax);
    diags.append(syntax);
  }
  // with syntax errors behind it, the checker would only report their echoes
  if (diags.had_errors()) return std::nullopt;
  return model::check(std::move(tree), names, diags, included);
}

} // namespace rpcgen
