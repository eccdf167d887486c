// What the C++ back end's outputs share: the C++ form of types and
// declarations, the codec expressions, and the writers of each part.
#pragma once

#include <string>

#include "../diagnostics.hpp"
#include "../emitter.hpp"
#include "../model.hpp"

namespace rpcgen::cpp {

struct header_options {
  std::string base;        // NAME of NAME.x
  std::string source_name; // for the banner
  std::string space;       // the namespace everything is written in
};

// The C++ type of a declaration in the definition `owner` ("std::vector<node>").
std::string declared_type(const model::file &f, const ast::declaration &d, const ast::definition *owner);
// The C++ type of a procedure's argument or result.
std::string type_of(const model::file &f, const ast::type_spec &t);
// An expression that encodes (put) or decodes (get) `value`, a declaration's
// member, through the stream `x`: true when it went.
std::string codec_call(const model::file &f, const ast::declaration &d, const ast::definition *owner, bool put,
                       const std::string &value);
// The put_NAME / get_NAME functions a type's own codec has.
std::string codec_name(const ast::definition &d, bool put);

// The parts of NAME.hpp.
void types(emitter &e, const model::file &f, const header_options &o);
void codecs(emitter &e, const model::file &f, const header_options &o);
void stubs(emitter &e, const model::file &f, const header_options &o);

// Constructs the back end cannot write, as errors at their place.
void check(const model::file &f, diagnostics &diags);

} // namespace rpcgen::cpp
