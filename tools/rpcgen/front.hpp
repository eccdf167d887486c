// The front end in one call: preprocess, parse and check a file. It knows
// nothing of output; a back end may pass its naming to have collisions
// with the names it writes reported too.
#pragma once

#include <optional>
#include <string>

#include "diagnostics.hpp"
#include "model.hpp"
#include "preprocess.hpp"
#include "source.hpp"

namespace rpcgen {

// included: the '%' lines of the header that every output includes.
std::optional<model::file> compile(source_set &sources, int32_t file, const preprocess_options &options,
                                   const model::naming *names, diagnostics &diags,
                                   const std::vector<std::string> &included = {});

} // namespace rpcgen
