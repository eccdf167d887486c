// The registry of back ends. backends.inc is written by CMakeLists.txt from
// its list of back-end folders: TOLVAR_RPCGEN_BACKEND(NAME) a line, each
// folder defining rpcgen::NAME::instance().
#include "backend.hpp"

#define TOLVAR_RPCGEN_BACKEND(name)                                                                                    \
  namespace rpcgen::name {                                                                                             \
  const backend &instance();                                                                                           \
  }
#include "backends.inc"
#undef TOLVAR_RPCGEN_BACKEND

namespace rpcgen {

std::span<const backend *const> backends() {
#define TOLVAR_RPCGEN_BACKEND(name) &name::instance(),
  static const backend *const all[] = {
#include "backends.inc"
  };
#undef TOLVAR_RPCGEN_BACKEND
  return all;
}

} // namespace rpcgen
