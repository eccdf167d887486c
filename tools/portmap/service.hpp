// The Windows service: tolvar-portmap.exe install / uninstall register it
// with the Service Control Manager, which starts it with --service; it then
// reports its state to the manager and stops when told. Where there is no
// such manager (POSIX) every entry says so and fails.
#pragma once

#include <string>
#include <vector>

#include "settings.hpp"

namespace portmap::service {

inline constexpr const char *name = "tolvar-portmap";

bool supported();

// Registers the service to start automatically with these options (as
// given on the command line); the exit status.
int install(const std::vector<std::string> &options);

// Stops the service when it runs and removes it; the exit status.
int uninstall();

// Runs the portmapper under the service manager; the exit status.
int run(const settings &config);

} // namespace portmap::service
