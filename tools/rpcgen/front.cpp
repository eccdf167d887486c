#include "front.hpp"

#include "parser.hpp"

namespace rpcgen {

std::optional<model::file> compile(source_set &sources, int32_t file, const preprocess_options &options,
                                   const model::naming *names, diagnostics &diags,
                                   const std::vector<std::string> &included) {
  std::vector<token> tokens = preprocess(sources, file, options, diags);
  ast::file tree = parse(tokens, diags);
  // with syntax errors behind it, the checker would only report their echoes
  if (diags.had_errors()) return std::nullopt;
  return model::check(std::move(tree), names, diags, included);
}

} // namespace rpcgen
