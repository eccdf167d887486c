// The heap of decoded objects.
#include "runtime/memory.hpp"

#include "platform/os.hpp"

using namespace tolvar;

void *rpc_calloc(uint32_t count, uint32_t size) {
  // The interface is 32-bit: a product that overflows is no block on any
  // platform, not a huge one where size_t happens to be wider.
  if (size != 0 && count > UINT32_MAX / size) return nullptr;
  return os::calloc(count, size);
}

void rpc_free(void *block) {
  if (block != nullptr) os::free(block);
}
