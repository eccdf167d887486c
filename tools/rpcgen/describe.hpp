// The checked model of a file as JSON, for tests that need the types of a
// file without a front end of their own (tests/rpcgen/differential/ makes
// encodings from it). One line per definition; not a stable interface.
#pragma once

#include <string>

#include "model.hpp"

namespace rpcgen {

std::string describe(const model::file &f);

} // namespace rpcgen
