// The portmapper's answers as a client decodes them: the list (a chain of
// mappings of any length), released by a free pass, which must encode and
// decode back to the same mappings; and the indirect call's results inside
// a reply, as the broadcast and the remote call decode them (the port word
// allocated or given, the called program's results behind it).
//
// Input: one byte of mode (bit 0: indirect call results, bit 1: with a port
// word of the caller's), then the bytes.
#include <cstdint>
#include <cstring>

#include "client/handle.hpp"
#include "fuzz/fuzz_support.hpp"
#include "runtime/memory.hpp"
#include "tolvar/pmap.h"

namespace {

bool same(const pmaplist *a, const pmaplist *b) {
  for (; a && b; a = a->next, b = b->next)
    if (std::memcmp(&a->map, &b->map, sizeof a->map) != 0) return false;
  return !a && !b;
}

void release(pmaplist **list) {
  xdr_free(reinterpret_cast<xdr_proc>(xdr_pmaplist), list);
  if (*list) __builtin_trap();
}

struct called_results {
  char *text;
  uint32_t *numbers;
  uint32_t numbers_len;
};

int32_t xdr_called_results(xdr_stream *xdrs, called_results *r) {
  return xdr_string(xdrs, &r->text, 128) && xdr_array(xdrs, reinterpret_cast<char **>(&r->numbers), &r->numbers_len, 64,
                                                      sizeof(uint32_t), reinterpret_cast<xdr_proc>(xdr_u_long));
}

void indirect_call_results(const std::vector<uint8_t> &bytes, bool caller_port) {
  fuzz::heap_copy datagram(bytes);
  xdr_stream xdrs;
  xdrmem_create(&xdrs, datagram.bytes, datagram.size, XDR_OP_DECODE);
  uint32_t port = 0;
  called_results results;
  std::memset(&results, 0, sizeof results);
  call_result answer;
  std::memset(&answer, 0, sizeof answer);
  answer.port_ptr = caller_port ? &port : nullptr;
  answer.res = &results;
  answer.xdr_res = reinterpret_cast<xdr_proc>(xdr_called_results);
  rpc_msg reply;
  tolvar::client::prepare_reply(&reply, reinterpret_cast<xdr_proc>(xdr_rmtcallres), &answer);
  int32_t ok = xdr_replymsg(&xdrs, &reply);
  fuzz::destroy(&xdrs);
  tolvar::client::release_reply(&reply);
  if (ok && reply.reply.stat == MSG_ACCEPTED && reply.reply.accepted.stat == SUCCESS) {
    if (!answer.port_ptr || (caller_port && answer.port_ptr != &port)) __builtin_trap();
    if (results.numbers_len > 64 || (results.text && std::strlen(results.text) > 128)) __builtin_trap();
  }
  xdr_free(reinterpret_cast<xdr_proc>(xdr_called_results), &results);
  if (!caller_port && answer.port_ptr) rpc_free(answer.port_ptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::init_library();
  fuzz::input in{data, size};
  uint8_t mode = in.byte();
  if (mode & 1) {
    indirect_call_results(in.rest(), (mode & 2) != 0);
    return 0;
  }
  size = in.size;
  fuzz::heap_copy reply(in.rest());
  xdr_stream xdrs;
  xdrmem_create(&xdrs, reply.bytes, reply.size, XDR_OP_DECODE);
  pmaplist *list = nullptr;
  int32_t ok = xdr_pmaplist(&xdrs, &list);
  fuzz::destroy(&xdrs);
  if (ok) {
    std::vector<char> out(size + 4);
    xdr_stream enc;
    xdrmem_create(&enc, out.data(), uint32_t(out.size()), XDR_OP_ENCODE);
    if (!xdr_pmaplist(&enc, &list)) __builtin_trap();
    uint32_t length = enc.ops->get_pos(&enc);
    fuzz::destroy(&enc);
    xdr_stream dec;
    xdrmem_create(&dec, out.data(), length, XDR_OP_DECODE);
    pmaplist *again = nullptr;
    if (!xdr_pmaplist(&dec, &again) || !same(list, again)) __builtin_trap();
    fuzz::destroy(&dec);
    release(&again);
  }
  // a partly decoded list is the caller's to release too
  release(&list);
  return 0;
}
