// Storage for decoded objects.
#pragma once

#include <cstdint>

#include "tolvar/xdr.h"

namespace tolvar::xdr {

// A zero-filled block of count * size bytes for a decoded object (released
// with rpc_free). On failure shows "Out of memory" / "XDR failed" and
// answers null.
char *allocate_object(uint32_t count, uint32_t size);

// The report of a failed allocation inside the XDR layer.
void report_out_of_memory();

// Gives back a block that a failed decode allocated, and nulls the caller's
// pointer to it: a decode that fails leaves nothing for the caller to lose,
// and a later free pass over the object finds it empty.
void release_object(char **pointer);

// A stream in free mode without operations, for free passes: no filter may
// touch the stream then, and one that did would fault at once rather than
// corrupt anything.
inline xdr_stream free_pass_stream() {
  xdr_stream xdrs{};
  xdrs.op = XDR_OP_FREE;
  return xdrs;
}

} // namespace tolvar::xdr
