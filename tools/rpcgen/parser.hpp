// The parser: one function per rule of the interface language (RFC 4506
// section 6 and RFC 5531 section 12), the rule in a comment above it, with
// rpcgen's additions (char, short, long, unsigned alone, 'struct NAME' as
// a type, enumerators without values, names as constants, string
// arguments). After an error it skips to the end of the definition and
// goes on, so that one run reports more than one mistake.
#pragma once

#include <vector>

#include "ast.hpp"
#include "diagnostics.hpp"
#include "lexer.hpp"

namespace rpcgen {

ast::file parse(const std::vector<token> &tokens, diagnostics &diags);

} // namespace rpcgen
