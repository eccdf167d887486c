// TCP connections that never block the loop (RPC_CONTROL_BUFFERED_TCP): a connection
// reads what has arrived and keeps an incomplete record; its record stream
// reads only records that are complete; replies that the socket does not
// take at once wait with the connection and leave as the socket drains. A
// started record that gets no byte for 40 seconds, or unsent replies that
// the peer takes nothing of for as long, make the connection dead; so does
// a record beyond the bound, or a reply that starts while more than 1 MiB
// of earlier replies waits (a reply itself is taken whole, whatever its
// size: its peer may be reading it). All connections together hold at
// most the budget (RPCControl 34, 256 MiB by default) of records and
// replies: the connection that needs more than is left is ended, whichever
// it is, so that the others keep what they have.
#pragma once

#include <cstdint>

#include "tolvar/server.h"
#include "platform/os.hpp"
#include "runtime/connection_pipe.hpp"

namespace tolvar::server {

struct buffered_connection;

// Record bound of the mode: 8 MiB unless RPC_CONTROL_BUFFERED_TCP gave another.
inline constexpr uint32_t default_record_limit = 8u << 20;
inline constexpr uint32_t unsent_limit = 1u << 20;
// How long a started record or unsent replies may stand still: 40 seconds.
// Tests shorten it; change it only while no loop runs.
extern DWORD stall_limit_ms;

// The state of a connection of xprt whose bytes pass through pipe (the
// transport's; non-blocking from now on), or null when memory is short.
buffered_connection *buffered_create(xprt_handle *xprt, connection_pipe *pipe, uint32_t record_limit);
// Takes the connection out of the loop's watch and releases it.
void buffered_destroy(buffered_connection *c);

// The record stream's read routine: bytes of complete records, at most
// length; -1 when none is left (the stream never asks then).
int32_t buffered_take(buffered_connection *c, char *buffer, int32_t length);
// Reads what has arrived (a bounded number of reads) and assembles it:
// false when the connection is dead.
bool buffered_fill(buffered_connection *c);
// A complete record waits that the stream has not read.
bool buffered_has_record(const buffered_connection *c);
// The peer closed its side: dead once the complete records are served.
bool buffered_peer_closed(const buffered_connection *c);

// The record stream's write routine: sends what the socket takes, keeps
// the rest. False when the connection is dead.
bool buffered_write(buffered_connection *c, const char *bytes, int32_t length);

// Replies wait to be sent; a started record or such replies give the
// connection a deadline.
bool buffered_unsent(const buffered_connection *c);
bool buffered_has_deadline(const buffered_connection *c);

// A request thread owns the connection's transport (true) or gave it back;
// the loop leaves a lent connection alone. The caller holds the library
// lock.
void buffered_lend(buffered_connection *c, bool lent);

// ---- for the loop ----

// Adds the sockets of served connections with unsent replies to the write
// list (up to room) and sets *wait to the time until the nearest deadline;
// answers false (and leaves *wait) when no connection has one.
bool buffered_prepare(os::socket_list *write_list, uint32_t room, timeval *wait);
// Milliseconds until the nearest deadline of the connections the loop
// serves; false when none has one.
bool buffered_next_deadline(DWORD *left);
// Sends what waits on the connections whose sockets are in the list, then
// destroys those that are dead or past their deadline.
void buffered_serve(const os::socket_list *writable);

// Served from the program's message loop, a connection with unsent replies
// is hooked for FD_WRITE as well, and hooked without it again once they
// have left. The platform reports that a socket can send again only after
// a send it refused under the current hook, so hooking one with unsent
// replies tries a send at once: false when that send failed.
bool buffered_hook(buffered_connection *c, HWND window);

} // namespace tolvar::server
