/*
 * Wraps the runtime's allocator for decoded objects, reporting a failed allocation before null
 * goes back to the caller.
 */
#include "xdr/allocation.hpp"

#include "runtime/memory.hpp"
#include "tolvar/control.h"

namespace tolvar::xdr {

void report_out_of_memory() { qk_errorMsg("Out of memory", "XDR failed"); }

char *allocate_object(uint32_t count, uint32_t size) {
  auto *block = static_cast<char *>(rpc_calloc(count, size));
  if (!block) report_out_of_memory();
  return block;
}

// The pointer's own address must not be null.
void release_object(char **pointer) {
  rpc_free(*pointer);
  *pointer = nullptr;
}

} // namespace tolvar::xdr
