// The generated header of names.x, or of library_names.x, included from C++.
#ifdef LIBRARY_NAMES
#include "library_names.h"

int names_header_as_cpp() { return MAPS + ONE; }
#else
#include "names.h"

int names_header_as_cpp() { return NAMES_V1 + i; }
#endif
