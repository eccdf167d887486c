/* A library built without Tolvar: its getdtablesize is the C library's. */
#define _DEFAULT_SOURCE
#include <unistd.h>

__attribute__((visibility("default"))) int plain_table_size(void) { return getdtablesize(); }
