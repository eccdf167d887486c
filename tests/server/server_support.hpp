// Test support for the server: call messages built word by word, replies
// taken apart the same way, raw UDP and TCP peers over the platform table,
// and a service whose procedures exercise every reply.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tolvar/rpc.h"
#include "platform/os.hpp"
#include "support/faults.hpp"

namespace server_test {

using tolvar::test::after_nth;
using tolvar::test::fail_nth;
using tolvar::test::swapped;
using tolvar::test::table_scope;

// The test service and its procedures.
inline constexpr uint32_t prog = 0x20051999;
enum : uint32_t {
  proc_null = 0,
  proc_add = 1,
  proc_whoami = 2,
  proc_syserr = 3,
  proc_sleep = 4,
  proc_null_objects = 5
};

// Dispatches the test service: ADD (two ints, their sum), WHOAMI (the
// AUTH_UNIX caller: uid, gid, the groups, the machine name), SYSERR, SLEEP
// (milliseconds, answered after that long with the same number),
// NULL_OBJECTS (svc_getargs, svc_sendreply and svc_freeargs given a null
// object, then a reply of their answers as the digits of one number); any other
// procedure is PROC_UNAVAIL. The test environment registers it as versions
// 1 and 3, with a check for credential flavor 9 that passes unless the
// credential has a body.
void dispatch(svc_request *request, xprt_handle *xprt);

// ---- messages ----

void put(std::string &bytes, uint32_t word);
void put_opaque(std::string &bytes, const std::string &body);
// AUTH_UNIX credential body.
std::string unix_body(uint32_t stamp, const std::string &name, int32_t uid, int32_t gid,
                      const std::vector<int32_t> &gids);

// Calls are written with designated initializers that name only what
// differs from the defaults below.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct call_spec {
  uint32_t xid = 1;
  uint32_t prog = server_test::prog;
  uint32_t vers = 1;
  uint32_t proc = proc_null;
  uint32_t flavor = AUTH_NONE;
  std::string cred;
  std::vector<uint32_t> args;
};
std::string call(const call_spec &spec);

// A reply taken apart: the words after xid and mtype.
struct reply {
  uint32_t xid = 0;
  uint32_t stat = 0;   // MSG_ACCEPTED or MSG_DENIED
  uint32_t status = 0; // accept_stat or reject_stat
  std::vector<uint32_t> rest;
};
bool parse(const std::string &bytes, reply *out);

// ---- peers ----

struct udp_peer {
  SOCKET s;
  udp_peer();
  ~udp_peer();
  void send_to(uint16_t port, const std::string &bytes);
  // One datagram, or false after ms milliseconds.
  bool receive(std::string *bytes, int ms);
};

struct tcp_peer {
  SOCKET s;
  explicit tcp_peer(uint16_t port);
  ~tcp_peer();
  void close();
  void send_raw(const std::string &bytes);
  // One record as a single last fragment.
  static std::string record(const std::string &bytes);
  // One whole record, or false after ms milliseconds or when the server
  // closed the connection.
  bool receive_record(std::string *bytes, int ms);
  // True when the server closed the connection within ms.
  bool closed_by_server(int ms);
};

// One turn of a server loop on the test's thread: wait up to ms for a
// registered socket to become readable and serve what is ready. Answers the
// number of ready sockets.
int serve(int ms);

// Serves until the peer's reply arrives (or ms pass).
bool serve_and_receive(udp_peer &peer, std::string *bytes, int ms = 2000);
bool serve_and_receive(tcp_peer &peer, std::string *bytes, int ms = 2000);

// The server's transports of the tests, made once.
xprt_handle *udp_transport();
xprt_handle *tcp_transport();

// A service whose procedure 1 answers `size` bytes of opaque data (procedure
// 0 an empty reply): replies larger than a socket holds.
template <uint32_t size> int32_t xdr_filler(xdr_stream *xdrs, void *) {
  static std::vector<char> bytes(size, 'x');
  return xdr_opaque(xdrs, bytes.data(), size);
}
template <uint32_t size> void filler_dispatch(svc_request *request, xprt_handle *xprt) {
  if (request->req_procedure == 0)
    svc_sendreply(xprt, (xdr_proc)xdr_void, nullptr);
  else
    svc_sendreply(xprt, (xdr_proc)xdr_filler<size>, nullptr);
}

} // namespace server_test

// In a death-test child: ends the process with the check's number, so the
// parent's expected exit status names the check that failed.
#define CHECK_OR_EXIT(number, condition)                                                                               \
  do {                                                                                                                 \
    if (!(condition)) {                                                                                                \
      std::fprintf(stderr, "check %d failed: %s\n", number, #condition);                                               \
      std::_Exit(number);                                                                                              \
    }                                                                                                                  \
  } while (0)
