// tolvar-portmap: the ONC RPC portmapper (program 100000, versions 2, 3 and
// 4) over the Tolvar library, for machines that have none (Windows) and as a
// drop-in for rpcbind elsewhere.
#include <cstdio>

#include "server.hpp"
#include "service.hpp"
#include "settings.hpp"
#include "tolvar/version.h"

int main(int argc, char **argv) {
  std::optional<portmap::command_line> line = portmap::parse_command_line(argc, argv);
  if (!line) return 2;
  switch (line->what) {
  case portmap::command::help:
    portmap::print_usage(false);
    return 0;
  case portmap::command::version:
    std::printf("%s (Tolvar) %s\n", portmap::program_name, TOLVAR_VERSION_STRING);
    return 0;
  case portmap::command::install:
    return portmap::service::install(line->service_arguments);
  case portmap::command::uninstall:
    return portmap::service::uninstall();
  case portmap::command::run:
    break;
  }
  if (line->options.as_service) return portmap::service::run(line->options);
  return portmap::run_portmapper(line->options, {});
}
