// Reading the host text and the protocol name of a creation.
#pragma once

#include <cstdint>

#include "platform/os.hpp"

namespace tolvar::client {

// The address of a host text (a name, a.b.c.d, or a.b.c.d.port; port 0
// when it names none). False with rpc_createerr set when the library is not
// started or the host is unknown.
bool host_address(const char *host, sockaddr_in *address);

// The protocol number of a protocol name; false with rpc_createerr set
// (RPC_STAT_UNKNOWN_PROTO) for an unknown name.
bool protocol_number_of(const char *protocol, uint32_t *number);

} // namespace tolvar::client
