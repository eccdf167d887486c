// The parser: one function per rule of the interface language (RFC 4506
// section 6 and RFC 5531 section 12), the rule in a comment above it, with
// rpcgen's additions (char, short, long, unsigned alone, 'struct NAME' as
// a type, enumerators without values, names as constants, string
// arguments). After an error it skips to the end of the definition and
// goes on, so that one run reports more than one mistake.
#pragma once

#include "ast.hpp"
#include "diagnostics.hpp"
#include "preprocess.hpp"

namespace rpcgen {

// Reads the preprocessor's tokens as it needs them, keeping only those of
// the definition it is in.
ast::file parse(preprocessor &tokens, diagnostics &diags);

} // namespace rpcgen
