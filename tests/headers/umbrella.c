/* Compiled as C99: the umbrella header and every record it declares. */
#include <tolvar/rpc.h>

int tolvar_header_check_c(void) { return 0; }
