// The portmapper's list as a client decodes it (a chain of mappings of any
// length), released by a free pass; a decoded list must encode and decode
// back to the same mappings.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.hpp"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::init_library();
  fuzz::heap_copy reply(std::vector<uint8_t>(data, data + size));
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
