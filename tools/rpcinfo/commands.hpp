// The commands of tolvar-rpcinfo. Each prints its results on the standard
// output and its failures on the standard error, and answers the process's
// exit status: 0 when it did what was asked, 1 otherwise.
#pragma once

#include <cstdint>
#include <optional>

#include "rpc_names.hpp"

namespace tools {

// The program name in front of every message.
inline constexpr const char *program_name = "tolvar-rpcinfo";

// -p [host]: the portmapper's registrations, one a line.
int list_registrations(const char *host, const rpc_names &names);

// -u / -t host program [version]: calls procedure 0 over protocol ("udp" or
// "tcp"); without a version, every version the server admits to.
int ping(const char *host, uint32_t program, std::optional<uint32_t> version, const char *protocol);

// -d program version: removes the registrations from this machine's
// portmapper.
int unregister(uint32_t program, uint32_t version);

// -b program version: broadcasts procedure 0 through the portmappers of the
// local network and lists every server that answered.
int broadcast(uint32_t program, uint32_t version);

} // namespace tools
