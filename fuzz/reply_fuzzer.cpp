// A reply as a client decodes it, with results made of a string, counted
// bytes, an array of numbers and optional data: over a memory stream (one
// datagram, results decoded with the reply) or a record stream (the reply
// first, the results behind it). The results are released the way a caller
// releases them, whatever the decode answered.
//
// Input: one byte of mode (bit 0: record stream; bits 1-2: receive size),
// for the record stream four bytes of chunk pattern, then the bytes.
#include <cstdint>
#include <cstring>

#include "client/handle.hpp"
#include "fuzz/fuzz_support.hpp"
#include "rpc/message.hpp"
#include "tolvar/auth.h"

namespace {

struct detail {
  int32_t code;
  char *note;
};

struct results {
  char *text;
  char *bytes;
  uint32_t bytes_len;
  int32_t *numbers;
  uint32_t numbers_len;
  detail *extra;
};

int32_t xdr_detail(xdr_stream *xdrs, detail *d) { return xdr_int(xdrs, &d->code) && xdr_string(xdrs, &d->note, 64); }

int32_t xdr_results(xdr_stream *xdrs, results *r) {
  return xdr_string(xdrs, &r->text, 256) && xdr_bytes(xdrs, &r->bytes, &r->bytes_len, 512) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&r->numbers), &r->numbers_len, 100, sizeof(int32_t),
                   reinterpret_cast<xdr_proc>(xdr_int)) &&
         xdr_pointer(xdrs, reinterpret_cast<char **>(&r->extra), sizeof(detail),
                     reinterpret_cast<xdr_proc>(xdr_detail));
}

// What a caller may rely on after a successful decode.
void check(const results &r) {
  if (r.text && std::strlen(r.text) > 256) __builtin_trap();
  if (r.bytes_len > 512 || r.numbers_len > 100) __builtin_trap();
  if (r.numbers_len && !r.numbers) __builtin_trap();
  if (r.extra && r.extra->note && std::strlen(r.extra->note) > 64) __builtin_trap();
}

void finish(rpc_msg *reply, bool decoded) {
  if (!decoded) return;
  rpc_error error;
  std::memset(&error, 0, sizeof error);
  reply_to_rpc_error(reply, &error);
  if (error.status == RPC_STAT_SUCCESS) {
    auth_handle *auth = authnone_create();
    tolvar::client::check_verifier(auth, &reply->reply.accepted.verf, &error);
  }
}

void release(results *r) {
  xdr_free(reinterpret_cast<xdr_proc>(xdr_results), r);
  if (r->text || r->bytes || r->numbers || r->extra) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::init_library();
  fuzz::input in{data, size};
  uint8_t mode = in.byte();
  results out;
  std::memset(&out, 0, sizeof out);
  rpc_msg reply;

  if ((mode & 1) == 0) {
    fuzz::datagram_stream datagram(in.rest());
    tolvar::client::prepare_reply(&reply, reinterpret_cast<xdr_proc>(xdr_results), &out);
    bool decoded = xdr_replymsg(&datagram.xdrs, &reply);
    finish(&reply, decoded);
    if (decoded && reply.reply.stat == MSG_ACCEPTED && reply.reply.accepted.stat == SUCCESS) check(out);
    tolvar::client::release_reply(&reply);
    release(&out);
    return 0;
  }

  fuzz::record_input connection(in, fuzz::receive_size(mode >> 1));
  xdr_stream *xdrs = &connection.xdrs;
  for (int records = 0; records < 16 && xdrrec_skiprecord(xdrs); ++records) {
    tolvar::client::prepare_reply(&reply, nullptr, nullptr);
    bool decoded = xdr_replymsg(xdrs, &reply);
    finish(&reply, decoded);
    if (decoded && reply.reply.stat == MSG_ACCEPTED && reply.reply.accepted.stat == SUCCESS) {
      if (xdr_results(xdrs, &out)) check(out);
    }
    tolvar::client::release_reply(&reply);
    release(&out);
  }
  return 0;
}
