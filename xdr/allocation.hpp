// Storage for decoded objects.
#pragma once

#include <cstdint>

namespace tolvar::xdr {

// A zero-filled block of count * size bytes for a decoded object (released
// with rpc_free). On failure shows "Out of memory" / "XDR failed" and
// answers null.
char *allocate_object(uint32_t count, uint32_t size);

// The report of a failed allocation inside the XDR layer.
void report_out_of_memory();

} // namespace tolvar::xdr
