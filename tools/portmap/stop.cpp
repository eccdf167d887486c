// Stop requests: a flag the loop reads, and a wake byte on the library's
// interrupt socket so that a loop waiting on its sockets sees it at once.
#include <atomic>

#include "system.hpp"

namespace portmap::sys {

namespace {
std::atomic<bool> stop_flag{false};
}

void request_stop() {
  stop_flag.store(true);
  svc_mt_interrupt(1);
}

bool stop_requested() { return stop_flag.load(); }

} // namespace portmap::sys
