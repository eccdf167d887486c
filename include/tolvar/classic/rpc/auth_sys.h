/* Tolvar classic names: the AUTH_SYS credential, AUTH_UNIX's other name. */
#include "auth_unix.h"
