// Whether a function pointer handed to the library is one of its own
// exported functions.
#pragma once

#include "platform/os.hpp"

namespace tolvar {

using any_function = void (*)();

template <typename F> inline any_function as_any_function(F f) { return reinterpret_cast<any_function>(f); }

} // namespace tolvar

// The library's calls to its own exported names are bound to its own
// definitions, so the address it sees for a name is its definition. A
// caller holds what the dynamic linker gave it, which may be another entry
// for the same function (see os::exported_function); both mean this
// library's function. The linker is asked once per name and place.
#define TOLVAR_IS_OWN_FUNCTION(pointer, name)                                                                          \
  (tolvar::as_any_function(pointer) == tolvar::as_any_function(name) || [](tolvar::any_function f) {                   \
    static const tolvar::any_function exported = tolvar::os::exported_function(#name);                                 \
    return exported != nullptr && f == exported;                                                                       \
  }(tolvar::as_any_function(pointer)))
