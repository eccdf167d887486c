// Compiled as C++20: the umbrella header with its extern "C" guards.
#include <tolvar/rpc.h>

int tolvar_header_check_cxx() { return 0; }
