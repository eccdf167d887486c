// svc_exit: the way out of svc_run from inside a dispatch routine or from
// any other thread.
#include "tolvar/server.h"

// The running loop waits on the interrupt socket along with the registered
// ones; the stop byte ends it once the current pass is served. Without a
// loop that ever ran there is no interrupt socket and nothing to end.
void svc_exit() {
  if (svc_mt_getsocket() != INVALID_SOCKET) svc_mt_interrupt(0);
}
