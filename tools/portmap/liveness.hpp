// Whether the servers of restored mappings still answer: a call of
// procedure 0 to each, at the loopback address over the mapping's own
// protocol, all of them at once (UDP from one socket, TCP on a bounded
// number of connections at a time), each with a deadline for the whole
// call, inside one budget for them all. Any reply with the call's
// transaction id counts, an error reply included; replies with other ids
// are ignored and extend nothing.
#pragma once

#include <chrono>
#include <vector>

#include "mappings.hpp"

namespace portmap {

enum class liveness : char { unknown, alive, dead };

// One verdict per entry: alive or dead for the udp and tcp mappings that
// were checked, unknown for the other netids and for those the budget left
// no time for.
std::vector<liveness> check_servers(const std::vector<mapping_entry> &entries, std::chrono::milliseconds per_call,
                                    std::chrono::milliseconds budget);

} // namespace portmap
