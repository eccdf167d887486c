// Time-outs of the TCP server transport's connections.
#pragma once

#include "tolvar/platform.h"

namespace tolvar::server {

// One wait of a connection's read for data: 10 seconds. The read gives up,
// and the connection dies, after tcp_read_attempts waits in a row expire.
// Tests shorten it; change it only while no connection is being read.
extern timeval tcp_read_wait;
inline constexpr int tcp_read_attempts = 4;

} // namespace tolvar::server
