// Transaction identifiers of call messages.
#pragma once

#include <cstdint>

// The generator's state: 0 until the first draw, then in 1 .. 2^31 - 2.
extern uint32_t xid_state;

// 16807 * x mod (2^31 - 1), for x in 1 .. 2^31 - 2.
uint32_t xid_step(uint32_t x);

// Folds any 32-bit n into the generator's range and steps it once.
uint32_t xid_stir(uint32_t n);

// The next transaction identifier; seeds the generator on first use.
// Unlocked: two threads drawing at once may get the same value.
uint32_t rpc_next_xid();
