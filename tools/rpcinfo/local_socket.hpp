// The portmapper's local socket (POSIX: /run/rpcbind.sock), through which a
// change is made as the calling user: the portmapper reads who it is from
// the connection, and removes registrations made through that socket only
// for their owner or the superuser. One file per platform implements it;
// where there is none (Windows), connect always fails.
#pragma once

#include <string>

#include "tolvar/rpc.h"

namespace tools::local_socket {

// A connection to the portmapper's local socket, or INVALID_SOCKET with the
// reason in *why.
SOCKET connect(std::string *why);

// Closes a connection that no client handle took.
void close(SOCKET connection);

} // namespace tools::local_socket
