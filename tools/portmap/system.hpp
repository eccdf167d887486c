// What the portmapper needs of the operating system beyond the library:
// sockets bound to its well-known port, a wait over sockets of its own and
// the library's, datagrams for forwarded calls, stop requests and files.
// One file per platform implements it (system_posix.cpp, system_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolvar/rpc.h"

namespace portmap::sys {

// A UDP (stream false) or TCP socket bound to port on every IPv4 address,
// or on the loopback address only; not yet listening. INVALID_SOCKET with
// the reason in *error.
SOCKET open_bound(bool stream, uint16_t port, bool loopback_only, std::string *error);

// Closes a socket the library does not own.
void close_socket(SOCKET socket);

// Waits at most timeout_ms until some of reads are readable or some of
// writes writable, and puts those into ready_reads and ready_writes;
// answers their number, 0 on time-out, -1 on failure (an interrupted wait
// answers 0).
int wait_ready(const std::vector<SOCKET> &reads, const std::vector<SOCKET> &writes, int timeout_ms,
               std::vector<SOCKET> &ready_reads, std::vector<SOCKET> &ready_writes);

// One datagram from a non-blocking socket: its length, or -1 when there is
// none.
int receive_datagram(SOCKET socket, char *buffer, int size, sockaddr_in *from);
// Sends one datagram without waiting; true when it went.
bool send_datagram(SOCKET socket, const char *buffer, int length, const sockaddr_in &to);

// A non-blocking TCP socket whose connection to `to` has been started, or
// INVALID_SOCKET. It becomes writable once connected (or once the
// connection failed: the first send then fails).
SOCKET open_connecting(const sockaddr_in &to);
// Sends what a non-blocking socket takes now: the count (0 when it takes
// nothing yet), or -1 when the connection failed.
int send_some(SOCKET socket, const char *bytes, int length);
// Reads what has arrived on a non-blocking socket: the count, 0 when
// nothing has yet, -1 when the peer closed or the connection failed.
int receive_some(SOCKET socket, char *buffer, int size);

// The local address of a connected socket, or false.
bool local_address(SOCKET socket, sockaddr_in *local);
// The local address this machine sends from toward peer (the routing
// decision, no packet sent), or false.
bool local_address_toward(const sockaddr_in &peer, sockaddr_in *local);

// Makes SIGTERM and SIGINT (POSIX) or the console's close and break events
// (Windows) call request_stop(). Call before the program starts threads.
void watch_stop_requests();
// Asks the running portmapper to stop; any thread (a signal's or a
// console handler's included).
void request_stop();
bool stop_requested();

// Detaches from the terminal (POSIX: runs on in a child of a new session,
// standard streams on the null device); false with the reason in *error.
// Nothing on Windows, where the service manager runs it detached.
bool detach(std::string *error);

// Writes a file whole or not at all: into a temporary beside it, flushed
// to the disk, then renamed over it. The temporary is made anew, never
// opened through a link planted in its place.
bool replace_file(const std::string &path, const std::string &contents, std::string *error);

// Reads a file that only its owner may change: found (contents set),
// missing, or refused with the reason in *error (it cannot be read, is not
// a regular file, or, on POSIX, other users may write it).
enum class private_file { found, missing, refused };
private_file read_private_file(const std::string &path, std::string *contents, std::string *error);

// The text of the last system error.
std::string last_error();

} // namespace portmap::sys
