// The generated header of names.x, included from C++.
#include "names.h"

int names_header_as_cpp() { return NAMES_V1 + i; }
