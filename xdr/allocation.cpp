/*
 * Supplies the zero-filled blocks that XDR decoders fill. A decoder asks first_capacity how many
 * items to start with, allocates them with allocate_object and extends the block with grown_object
 * as items arrive. When a decode fails, release_object frees the block and clears the pointer.
 */
#include "xdr/allocation.hpp"

#include <cstring>

#include "platform/os.hpp"
#include "runtime/memory.hpp"
#include "tolvar/control.h"
#include "xdr/stream_kinds.hpp"

namespace tolvar::xdr {
namespace {

constexpr uint32_t first_share_bytes = 64 * 1024;

} // namespace

void report_out_of_memory() { qk_errorMsg("Out of memory", "XDR failed"); }

char *allocate_object(uint32_t count, uint32_t size) {
  auto *block = static_cast<char *>(rpc_calloc(count, size));
  if (!block) report_out_of_memory();
  return block;
}

uint32_t first_capacity(const xdr_stream *xdrs, uint32_t count, uint32_t size, uint32_t wire_each) {
  uint64_t reach = within_reach(xdrs);
  if (reach != UINT64_MAX && uint64_t{count} * wire_each <= reach) return count;
  // With 4-byte items of 4 wire bytes, 400000 bytes in reach justify 100000 items; an unknown
  // reach leaves the share, 65536 / 4 = 16384.
  uint64_t justified = reach != UINT64_MAX && wire_each ? reach / wire_each : 0;
  uint64_t share = size ? first_share_bytes / size : count;
  uint64_t first = justified > share ? justified : share;
  // Items above 64 KiB can make both figures 0, and next_capacity could never double its way up
  // from 0.
  if (first == 0) first = 1;
  return first < count ? static_cast<uint32_t>(first) : count;
}

char *grown_object(char *block, uint32_t have, uint32_t want) {
  auto *grown = static_cast<char *>(os::realloc(block, want));
  if (!grown) {
    report_out_of_memory();
    return nullptr;
  }
  std::memset(grown + have, 0, want - have);
  return grown;
}

void release_object(char **pointer) {
  rpc_free(*pointer);
  *pointer = nullptr;
}

} // namespace tolvar::xdr
