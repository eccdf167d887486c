// What the UDP and TCP transports share: opening their sockets, moving call
// and reply messages through their streams, and releasing a transport.
#pragma once

#include "tolvar/server.h"

namespace tolvar::server {

// The socket of a new transport: socket itself, or a new one of type and
// protocol when it is -1 (*own then tells the caller to close it on
// failure). INVALID_SOCKET when none can be made.
SOCKET transport_socket(SOCKET socket, int type, int protocol, bool *own);

// Binds the socket to any address and port 0 (a socket the caller bound
// keeps its address) and reads the bound address into *bound: false when
// the address cannot be read.
bool transport_bind(SOCKET socket, sockaddr_in *bound);

// Decodes a call message from the stream (already positioned, direction
// decode); stores its xid in *xid. 1 or 0.
int32_t transport_decode_call(xdr_stream *stream, rpc_msg *message, uint32_t *xid);

// Switches the stream to encode, puts xid into the reply and encodes it
// (results included). 1 or 0.
int32_t transport_encode_reply(xdr_stream *stream, rpc_msg *message, uint32_t xid);

// Runs filter over object on the stream in direction op: the arguments of
// the call just received. 0 without a filter.
int32_t transport_args(xdr_stream *stream, xdr_op op, xdr_proc filter, void *object);

// The common end of a transport's destruction, after its own state is gone:
// clears and frees the handle, then closes the socket remembered before.
void transport_release(xprt_handle *xprt, SOCKET socket);

// ---- UDP calls in the multithreaded mode ----

// True for a UDP transport's handle.
bool is_udp_transport(const xprt_handle *xprt);

// The call that the UDP transport xprt has just received (and authenticated)
// as a handle of its own, for a request thread: a copy of the datagram, its
// sender, xid and reply verifier, the transport's other fields as they are,
// and getargs, freeargs and a reply sent at once from any thread. The
// transport meanwhile serves its next datagrams. Null when memory is short.
// The loop's thread calls it; release_udp_call_view gives the view back once
// the call is done (any thread).
xprt_handle *udp_call_view(xprt_handle *xprt);
void release_udp_call_view(xprt_handle *view);

} // namespace tolvar::server
