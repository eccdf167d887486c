// The local socket (POSIX: a stream socket in the file system, by default
// /run/rpcbind.sock) on which servers of this machine register through
// versions 3 and 4, as they would with rpcbind. The portmapper accepts its
// connections and hands each to the library as a connection transport; the
// socket tells who the peer is, so a registration made through it carries
// its owner. Where there is no such socket (Windows) open fails and nothing
// is local.
#pragma once

#include <optional>
#include <string>

#include "tolvar/rpc.h"

namespace portmap::local_socket {

// Whether this platform has the local socket at all.
bool supported();

// Listens on path. A stale socket file is replaced; when another process
// answers on it, or path is something other than a socket, fails with the
// reason in *error.
SOCKET open(const std::string &path, std::string *error);

// Accepts one pending connection: the connected socket, or INVALID_SOCKET.
SOCKET accept_one(SOCKET listener);

// The owner of the peer of a connection of the local socket ("superuser"
// for the superuser, else the user number); nothing for any other socket.
std::optional<std::string> peer_owner(SOCKET connection);

// Stops listening and removes the socket file.
void close(SOCKET listener, const std::string &path);

} // namespace portmap::local_socket
