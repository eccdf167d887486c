/* Tolvar classic names, Windows: <sys/socket.h> of classic programs is the
 * platform's socket interface, which Tolvar's platform header brings. */
#include "../../../platform.h"
