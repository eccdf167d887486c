// The portmapper as a running program: its sockets and transports, its
// state file, and the loop that serves them until a stop request.
#pragma once

#include <functional>

#include "settings.hpp"

namespace portmap {

// Runs until a stop request and answers the exit status: 0 after a clean
// stop, 1 when it could not start (the reason on the standard error).
// `serving` is called once every socket is open and the loop is about to
// run (the Windows service reports itself running there).
int run_portmapper(const settings &config, const std::function<void()> &serving);

} // namespace portmap
