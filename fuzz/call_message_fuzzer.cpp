// A call message as the server decodes it: from one datagram over a memory
// stream, or from a connection's records over a record stream, followed by
// the credential check and an argument filter, the way dispatch goes on.
//
// Input: one byte of mode (bit 0: record stream; bits 1-2: receive size),
// for the record stream four bytes of chunk pattern, then the bytes.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.hpp"
#include "rpc/message.hpp"
#include "server/auth.hpp"
#include "server/dispatch.hpp"
#include "tolvar/server.h"

using namespace tolvar::server;

namespace {
// Decodes one call from the positioned stream and runs what dispatch runs
// on it; false when the call did not decode.
bool serve_one(xdr_stream *xdrs) {
  call_storage call;
  std::memset(&call, 0, sizeof call);
  call.message.call.cred.body = call.cred;
  call.message.call.verf.body = call.verf;
  if (!xdr_call_message(xdrs, &call.message)) return false;
  if (call.message.call.cred.length > MAX_AUTH_BYTES || call.message.call.verf.length > MAX_AUTH_BYTES)
    __builtin_trap();

  xprt_handle xprt;
  std::memset(&xprt, 0, sizeof xprt);
  svc_request request;
  std::memset(&request, 0, sizeof request);
  request.req_xprt = &xprt;
  request.req_decoded_cred = call.decoded.bytes;
  request.req_cred = call.message.call.cred;
  if (authenticate(&request, &call.message) != AUTH_OK) return true;
  if (call.message.call.cred.flavor == AUTH_UNIX) {
    const authsys_parms &parms = call.decoded.unix_cred.parms;
    if (parms.gids_len > NGRPS || std::strlen(parms.machinename) > MAX_MACHINE_NAME) __builtin_trap();
  }

  char *text = nullptr;
  xdrs->op = XDR_OP_DECODE;
  xdr_string(xdrs, &text, 1024);
  xdr_free(reinterpret_cast<xdr_proc>(xdr_wrapstring), &text);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::init_library();
  fuzz::input in{data, size};
  uint8_t mode = in.byte();
  if ((mode & 1) == 0) {
    fuzz::datagram_stream datagram(in.rest());
    serve_one(&datagram.xdrs);
    return 0;
  }
  fuzz::record_input connection(in, fuzz::receive_size(mode >> 1));
  xdr_stream *xdrs = &connection.xdrs;
  // like a connection: record after record while the stream holds more
  for (int records = 0; records < 64; ++records) {
    xdrs->op = XDR_OP_DECODE;
    if (!xdrrec_skiprecord(xdrs)) break;
    serve_one(xdrs);
    if (xdrrec_eof(xdrs) && connection.source.at >= connection.source.bytes.size()) break;
  }
  return 0;
}
