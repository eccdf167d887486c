// Memory of objects that the XDR filters decode.
#pragma once

#include <cstdint>

// A zero-filled block of count times size bytes from the C heap, or null
// when it cannot be had (also when the product does not fit 32 bits).
void *rpc_calloc(uint32_t count, uint32_t size);

// Gives back a block from rpc_calloc; null is ignored.
void rpc_free(void *block);
