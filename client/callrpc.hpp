// The cache behind callrpc.
#pragma once

namespace tolvar::client {

// Destroys the cached handle and releases the cache, so that the next
// callrpc starts as the process's first one. The library itself never
// calls it; tests do, to observe the cache's first allocations.
void release_callrpc_cache();

} // namespace tolvar::client
