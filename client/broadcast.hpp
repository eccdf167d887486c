// The broadcast's pacing.
#pragma once

#include <cstdint>

namespace tolvar::client {

// The length of one unit of the broadcast's waits (4, 6, ... 14 units), in
// milliseconds: 1000, so that the waits are seconds. Only tests change it,
// to watch a whole broadcast go by in a fraction of a second.
extern uint32_t broadcast_wait_unit_ms;

} // namespace tolvar::client
