// Systems without a Windows service manager: an init system starts the
// portmapper (docs/portmap.md says how).
#include <cstdio>

#include "service.hpp"

namespace portmap::service {

namespace {
int unsupported() {
  std::fprintf(stderr,
               "%s: install, uninstall and --service are for the Windows service manager; here, start it "
               "from the init system\n",
               program_name);
  return 2;
}
} // namespace

bool supported() { return false; }
int install(const std::vector<std::string> &) { return unsupported(); }
int uninstall() { return unsupported(); }
int run(const settings &) { return unsupported(); }

} // namespace portmap::service
